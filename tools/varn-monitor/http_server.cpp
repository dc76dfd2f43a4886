#include "http_server.h"

#include <arpa/inet.h>
#include <civetweb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#if defined(__SANITIZE_THREAD__)
// CivetWeb writes the Date of its own error answers (a request too large,
// too slow) with gmtime(), whose result is shared: two such answers at
// once race on it, inside the library; the worst is a wrong Date.
extern "C" const char* __tsan_default_suppressions() { return "race:libcivetweb.so\n"; }
#endif

namespace varn_monitor {

namespace {

std::once_flag library_ready;

const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 421:
      return "Misdirected Request";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
  }
  return "Unknown";
}

// A header value goes out as it is only when it holds no line end.
bool SafeHeaderText(const std::string& text) {
  return text.find_first_of("\r\n") == std::string::npos;
}

void Send(mg_connection* connection, const HttpResponse& response, bool with_body) {
  std::string head =
      "HTTP/1.1 " + std::to_string(response.status) + " " + Reason(response.status) + "\r\n";
  head += "Content-Type: " + response.content_type + "\r\n";
  head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  head += "Connection: close\r\n";
  for (const auto& [name, value] : response.headers)
    if (SafeHeaderText(name) && SafeHeaderText(value)) head += name + ": " + value + "\r\n";
  head += "\r\n";
  mg_write(connection, head.data(), head.size());
  if (with_body && !response.body.empty())
    mg_write(connection, response.body.data(), response.body.size());
}

int LogMessage(const mg_connection*, const char* message) {
  // Refused requests (too large, too slow, malformed) are the server's
  // daily work, not news.
  (void)message;
  return 1;
}

}  // namespace

bool IsLoopbackHost(const std::string& host) {
  std::string name = host;
  if (!name.empty() && name.front() == '[') {
    const size_t close = name.find(']');
    name = close == std::string::npos ? name : name.substr(0, close + 1);
  } else if (const size_t colon = name.rfind(':'); colon != std::string::npos) {
    name = name.substr(0, colon);
  }
  return name == "127.0.0.1" || name == "localhost" || name == "[::1]";
}

HttpServer::HttpServer() = default;

HttpServer::~HttpServer() { Stop(); }

bool HttpServer::Start(const HttpOptions& options, HttpHandler handler, std::string& error) {
  std::call_once(library_ready, [] { mg_init_library(0); });
  handler_ = std::move(handler);
  address_ = options.listen;
  const std::string threads = std::to_string(options.threads);
  const std::string timeout = std::to_string(options.request_timeout_ms);
  const std::string size = std::to_string(options.max_request_bytes);
  const char* settings[] = {
      "listening_ports",
      options.listen.c_str(),
      "num_threads",
      threads.c_str(),
      "request_timeout_ms",
      timeout.c_str(),
      "max_request_size",
      size.c_str(),
      "enable_keep_alive",
      "no",
      "linger_timeout_ms",
      "0",
      // No cross-origin reads of the monitor.
      "access_control_allow_origin",
      "",
      "access_control_allow_methods",
      "",
      "access_control_allow_headers",
      "",
      nullptr,
  };
  mg_callbacks callbacks{};
  callbacks.begin_request = &HttpServer::BeginRequest;
  callbacks.log_message = &LogMessage;
  mg_init_data init{};
  init.callbacks = &callbacks;
  init.user_data = this;
  init.configuration_options = settings;
  mg_error_data failure{};
  char message[256] = "";
  failure.text = message;
  failure.text_buffer_size = sizeof message;
  context_ = mg_start2(&init, &failure);
  if (context_ == nullptr) {
    error = "cannot listen on " + options.listen + (message[0] ? std::string(": ") + message : "");
    return false;
  }
  mg_server_port ports[4];
  const int count = mg_get_server_ports(context_, 4, ports);
  port_ = count > 0 ? ports[0].port : 0;
  return true;
}

// CivetWeb's listening thread looks at its stop flag when a connection
// comes or after its poll of 2 s: a knock on the port ends the wait.
void HttpServer::Stop() {
  if (context_ == nullptr) return;
  std::atomic<bool> stopped{false};
  std::thread knocker([&] {
    while (!stopped) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<uint16_t>(port_));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
      ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  mg_stop(context_);
  stopped = true;
  knocker.join();
  context_ = nullptr;
}

int HttpServer::BeginRequest(mg_connection* connection) {
  const mg_request_info* info = mg_get_request_info(connection);
  auto* server = static_cast<HttpServer*>(mg_get_user_data(mg_get_context(connection)));
  HttpRequest request;
  request.method = info->request_method ? info->request_method : "";
  request.path = info->local_uri_raw ? info->local_uri_raw : "";
  request.query = info->query_string ? info->query_string : "";
  const char* host = mg_get_header(connection, "Host");
  request.host = host ? host : "";
  HttpResponse response;
  const bool head = request.method == "HEAD";
  if (request.method != "GET" && !head) {
    response.status = 405;
    response.body = "Only GET and HEAD: the monitor is read-only.\n";
    response.headers.emplace_back("Allow", "GET, HEAD");
  } else {
    response = server->handler_(request);
  }
  Send(connection, response, !head);
  return response.status;
}

}  // namespace varn_monitor
