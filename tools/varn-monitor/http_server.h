// The monitor's HTTP server, on CivetWeb: a pool of threads, each request
// whole within a deadline (a slow client holds one thread for at most
// that long, never the others), a bound on its size, keep-alive off, no
// request body (one is refused and its connection closed, not read). It
// only answers GET and HEAD on the paths the handler knows; it serves no
// files, so no path from a request reaches the file system. Every write
// of an answer is checked, and the connection is closed gracefully after
// its last byte.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct mg_context;
struct mg_connection;

namespace varn_monitor {

struct HttpRequest {
  std::string method;
  std::string path;   // decoded, without the query
  std::string query;  // after "?", as sent
  std::string host;   // the Host header
  int host_headers = 0;
};

struct HttpResponse {
  int status = 200;
  std::string content_type = "text/plain; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // An answer too large to hold at once: written piece by piece as it is
  // made (chunked, so that a client can tell a cut answer from a whole
  // one). The writer returns false once the client is gone or too slow;
  // stream then stops. Used instead of body when set.
  using Writer = std::function<bool(std::string_view piece)>;
  std::function<void(const Writer& write)> stream;
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

struct HttpOptions {
  std::string listen = "127.0.0.1:8437";  // ADDRESS:PORT; port 0 takes a free one
  // More threads than a lab has slow or idle clients: each such client
  // holds one thread until the request deadline.
  int threads = 128;
  int request_timeout_ms = 5000;
  int max_request_bytes = 4096;
  // A streamed answer the client does not take within this is cut off.
  int answer_timeout_ms = 300000;
};

class HttpServer {
 public:
  HttpServer();
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // False with a message when the address cannot be had.
  bool Start(const HttpOptions& options, HttpHandler handler, std::string& error);
  void Stop();
  // The port listened on (the one taken for port 0).
  int port() const { return port_; }
  // The listening address as given, "127.0.0.1:8437".
  const std::string& address() const { return address_; }

 private:
  static int BeginRequest(mg_connection* connection);

  mg_context* context_ = nullptr;
  HttpHandler handler_;
  int answer_timeout_ms_ = 0;
  int port_ = 0;
  std::string address_;
};

// The request a GET or HEAD on a known path gets; every other method 405.
// A Host that is no name of the loopback interface is refused (421) while
// the server listens on loopback only: no web page elsewhere can read the
// monitor through a name of its own that resolves to 127.0.0.1.
bool IsLoopbackHost(const std::string& host);

// Whether a Host header may be answered: a name of the loopback, a name
// given with --allow-host, and, while listening beyond loopback, an IP
// address (a browser sends one only when it was sent to that address: no
// name of someone else's that resolves to it, so no DNS rebinding).
bool IsAllowedHost(const std::string& host, bool loopback_only,
                   const std::vector<std::string>& allowed);

// An IPv4 address (four numbers, each up to 255) or an IPv6 one in brackets.
bool IsIpAddress(const std::string& text);

// "ADDRESS:PORT" with ADDRESS an IP address and PORT 0 to 65535.
bool IsListenAddress(const std::string& listen);

}  // namespace varn_monitor
