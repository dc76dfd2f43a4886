// The monitor's HTTP server, on CivetWeb: a pool of threads, each request
// whole within a deadline (a slow client holds one thread for at most
// that long, never the others), a bound on its size, keep-alive off. It
// only answers GET and HEAD on the paths the handler knows; it serves no
// files, so no path from a request reaches the file system.
#pragma once

#include <functional>
#include <memory>
#include <string>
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
};

struct HttpResponse {
  int status = 200;
  std::string content_type = "text/plain; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

struct HttpOptions {
  std::string listen = "127.0.0.1:8437";  // ADDRESS:PORT; port 0 takes a free one
  int threads = 16;
  int request_timeout_ms = 5000;
  int max_request_bytes = 4096;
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
  int port_ = 0;
  std::string address_;
};

// The request a GET or HEAD on a known path gets; every other method 405.
// A Host that is no name of the loopback interface is refused (421) while
// the server listens on loopback only: no web page elsewhere can read the
// monitor through a name of its own that resolves to 127.0.0.1.
bool IsLoopbackHost(const std::string& host);

}  // namespace varn_monitor
