#include "http_server.h"

#include <arpa/inet.h>
#include <civetweb.h>
#include <dirent.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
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

int PortOf(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET)
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6)
    return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return -1;
}

// As CivetWeb writes a client's address.
std::string AddressOf(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address.ss_family == AF_INET)
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text,
                sizeof text);
  else if (address.ss_family == AF_INET6)
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text,
                sizeof text);
  return text;
}

// A header value goes out as it is only when it holds no line end.
bool SafeHeaderText(const std::string& text) {
  return text.find_first_of("\r\n") == std::string::npos;
}

bool WriteAll(mg_connection* connection, std::string_view bytes) {
  return bytes.empty() ||
         mg_write(connection, bytes.data(), bytes.size()) == static_cast<int>(bytes.size());
}

std::string Head(const HttpResponse& response, bool chunked) {
  std::string head =
      "HTTP/1.1 " + std::to_string(response.status) + " " + Reason(response.status) + "\r\n";
  head += "Content-Type: " + response.content_type + "\r\n";
  if (!response.stream)
    head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  else if (chunked)
    head += "Transfer-Encoding: chunked\r\n";
  head += "Connection: close\r\n";
  for (const auto& [name, value] : response.headers)
    if (SafeHeaderText(name) && SafeHeaderText(value)) head += name + ": " + value + "\r\n";
  head += "\r\n";
  return head;
}

// A streamed answer: chunks for HTTP/1.1, for HTTP/1.0 (which knows no
// chunks) the bytes until the close. Each write must go out whole within
// the deadline of the whole answer, or the writing stops.
void SendStream(mg_connection* connection, const HttpResponse& response, bool chunked,
                int answer_timeout_ms) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(answer_timeout_ms);
  bool going = true;
  response.stream([&](std::string_view piece) {
    if (!going || std::chrono::steady_clock::now() > deadline) return going = false;
    if (piece.empty()) return true;
    if (chunked) {
      char size[32];
      const int n = std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
      going = WriteAll(connection, std::string_view(size, static_cast<size_t>(n))) &&
              WriteAll(connection, piece) && WriteAll(connection, "\r\n");
    } else {
      going = WriteAll(connection, piece);
    }
    return going;
  });
  // Without the last chunk the client sees the answer was cut.
  if (going && chunked && std::chrono::steady_clock::now() <= deadline)
    WriteAll(connection, "0\r\n\r\n");
}

void Send(mg_connection* connection, const HttpResponse& response, bool with_body, bool http_1_1,
          int answer_timeout_ms) {
  const bool chunked = response.stream && http_1_1;
  if (!WriteAll(connection, Head(response, chunked)) || !with_body) return;
  if (response.stream)
    SendStream(connection, response, chunked, answer_timeout_ms);
  else
    WriteAll(connection, response.body);
}

// A request that comes with a body: the monitor takes none, and a body
// trickling in would hold the thread for as long as it lasts.
bool HasBody(const mg_request_info* info) {
  if (info->content_length > 0) return true;
  for (int i = 0; i < info->num_headers; ++i)
    if (strcasecmp(info->http_headers[i].name, "Transfer-Encoding") == 0) return true;
  return false;
}

// CivetWeb reads what is left of a request's body after the answer, for
// as long as it keeps coming. Shutting the connection's reading side (the
// socket found by its two ends) ends that read at once; the answer still
// goes out.
void StopReading(const mg_request_info* info) {
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) return;
  while (const dirent* entry = ::readdir(fds)) {
    const int fd = std::atoi(entry->d_name);
    if (fd <= 2 || fd == ::dirfd(fds)) continue;
    sockaddr_storage local{}, peer{};
    socklen_t local_size = sizeof local, peer_size = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0)
      continue;
    if (PortOf(local) == info->server_port && PortOf(peer) == info->remote_port &&
        AddressOf(peer) == info->remote_addr) {
      ::shutdown(fd, SHUT_RD);
      break;
    }
  }
  ::closedir(fds);
}

int LogMessage(const mg_connection*, const char* message) {
  // Refused requests (too large, too slow, malformed) are the server's
  // daily work, not news.
  (void)message;
  return 1;
}

}  // namespace

namespace {

// The name of a Host header, without its port, in lower case.
std::string HostName(const std::string& host) {
  std::string name = host;
  if (!name.empty() && name.front() == '[') {
    const size_t close = name.find(']');
    name = close == std::string::npos ? name : name.substr(0, close + 1);
  } else if (const size_t colon = name.rfind(':'); colon != std::string::npos) {
    name = name.substr(0, colon);
  }
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

}  // namespace

bool IsLoopbackHost(const std::string& host) {
  const std::string name = HostName(host);
  return name == "127.0.0.1" || name == "localhost" || name == "[::1]";
}

bool IsIpAddress(const std::string& text) {
  unsigned char address[sizeof(in6_addr)];
  if (text.size() > 2 && text.front() == '[' && text.back() == ']')
    return ::inet_pton(AF_INET6, text.substr(1, text.size() - 2).c_str(), address) == 1;
  return ::inet_pton(AF_INET, text.c_str(), address) == 1;
}

bool IsAllowedHost(const std::string& host, bool loopback_only,
                   const std::vector<std::string>& allowed) {
  if (IsLoopbackHost(host)) return true;
  const std::string name = HostName(host);
  if (name.empty()) return false;
  for (const std::string& a : allowed)
    if (strcasecmp(a.c_str(), name.c_str()) == 0) return true;
  return !loopback_only && IsIpAddress(name);
}

bool IsListenAddress(const std::string& listen) {
  const size_t colon = listen.rfind(':');
  if (colon == std::string::npos) return false;
  const std::string port = listen.substr(colon + 1);
  if (port.empty() || port.size() > 5 ||
      port.find_first_not_of("0123456789") != std::string::npos || std::stoi(port) > 65535)
    return false;
  return IsIpAddress(listen.substr(0, colon));
}

HttpServer::HttpServer() = default;

HttpServer::~HttpServer() { Stop(); }

namespace {

// CivetWeb's options as name, value pairs; the pointers live as long as it.
struct ServerSettings {
  explicit ServerSettings(const HttpOptions& options)
      : texts{"listening_ports", options.listen, "num_threads", std::to_string(options.threads),
              "request_timeout_ms", std::to_string(options.request_timeout_ms), "max_request_size",
              std::to_string(options.max_request_bytes), "enable_keep_alive", "no",
              // No cross-origin reads of the monitor.
              "access_control_allow_origin", "", "access_control_allow_methods", "",
              "access_control_allow_headers", ""} {
    for (const std::string& text : texts) pointers.push_back(text.c_str());
    pointers.push_back(nullptr);
  }
  std::vector<std::string> texts;
  std::vector<const char*> pointers;
};

}  // namespace

bool HttpServer::Start(const HttpOptions& options, HttpHandler handler, std::string& error) {
  std::call_once(library_ready, [] { mg_init_library(0); });
  handler_ = std::move(handler);
  address_ = options.listen;
  answer_timeout_ms_ = options.answer_timeout_ms;
  ServerSettings settings(options);
  mg_callbacks callbacks{};
  callbacks.begin_request = &HttpServer::BeginRequest;
  callbacks.log_message = &LogMessage;
  mg_init_data init{};
  init.callbacks = &callbacks;
  init.user_data = this;
  init.configuration_options = settings.pointers.data();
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
  for (int i = 0; i < info->num_headers; ++i) {
    if (strcasecmp(info->http_headers[i].name, "Host") != 0) continue;
    if (++request.host_headers == 1)
      request.host = info->http_headers[i].value ? info->http_headers[i].value : "";
  }
  HttpResponse response;
  const bool head = request.method == "HEAD";
  const bool body = HasBody(info);
  if (request.method != "GET" && !head) {
    response.status = 405;
    response.body = "Only GET and HEAD: the monitor is read-only.\n";
    response.headers.emplace_back("Allow", "GET, HEAD");
  } else if (body) {
    response.status = 400;
    response.body = "The monitor takes no request body.\n";
  } else if (request.host_headers > 1) {
    response.status = 400;
    response.body = "One Host header, please.\n";
  } else {
    response = server->handler_(request);
  }
  const bool http_1_1 = info->http_version && std::strcmp(info->http_version, "1.0") != 0;
  Send(connection, response, !head, http_1_1, server->answer_timeout_ms_);
  if (body) StopReading(info);
  return response.status;
}

}  // namespace varn_monitor
