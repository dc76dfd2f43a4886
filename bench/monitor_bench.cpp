// The live monitor (tools/varn-monitor) on a week-long event log: 20,000
// data rows of a sweep with its current changes, as the controller writes
// them.
//
// BM_MonitorOnAWeekLongLog: from fork and exec of the built varn-monitor
// to its status answering with all 20,000 rows read (goal under 1 s); its
// peak resident memory after the page, the plots, the status, the metrics
// and the first 10,000 rows were asked for (goal under 16 MB); and its CPU
// share over VARN_BENCH_IDLE_SECONDS (default 5) while the log does not
// change and nobody asks (goal under 0.05 % of one core).
//
// BM_MonitorUnderLoad: on the same log, 50 clients at once asking for the
// first 10,000 rows, 20 times over (1,000 answers of about 3.5 MB): the
// peak resident memory (goal under 16 MB), the resident memory after the
// first 50 answers and after all 1,000 (flat), how many answers arrived
// whole; then, with 100 slow clients holding connections (50 sending half
// a request, 50 trickling a body), the slowest of 10 /metrics requests
// (goal under 1 s).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/program_terminal.h"

extern char** environ;

namespace {

using varn_bench::EnvNumber;
using varn_bench::NowUs;

constexpr int kRows = 20000;

std::string MonitorBinary() {
  return std::string(VARN_BINARY_DIR) + "/tools/varn-monitor/varn-monitor";
}

// A week of rows 30 s apart, the current stepped every 200 rows.
void WriteWeekLog(const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  out << "Varnotherm         Log-Datei          Cable heating bench controller\r\n\r\n"
         "Measurement Time;Special Events;Measured Cable Temp;Wanted Current;Current measured by "
         "PowerSupply;calculated current;Cable Power;Shunt Voltage Drop;Cable Voltage Drop;Cable "
         "Resistance;\r\n\r\n0;08:00 - Programmstart\r\n"
         "0;08:00 - User Mustermann startet a new Measurement! Date: 2026-12-21\r\n";
  double current = 0;
  char line[512];
  for (int i = 0; i < kRows; ++i) {
    const int t = 16 + 30 * i;
    if (i % 200 == 100) {
      current = 0.5 + (i / 200 % 10) * 0.5;
      std::snprintf(line, sizeof line, "%d;%02d:%02d - Setting new current to %6.2f A\r\n", t - 5,
                    (8 + t / 3600) % 24, t / 60 % 60, current);
      out << line;
    }
    const double temperature = 20 + current * current * 3;
    std::snprintf(line, sizeof line,
                  "%d;;%+.5E; %.2f;%.4f; %.14E; %.14E;%+.5E;%+.5E; %.14E;%+.5E;%+.5E;%+.5E;%+.5E;"
                  "%+.5E\r\n",
                  t, temperature, current, current, current, current * current * 0.5,
                  current * 0.01, current * 0.5, current > 0 ? 0.5 : -1.0, temperature - 1,
                  temperature - 2, temperature - 3, temperature - 4, temperature - 5);
    out << line;
  }
}

// One GET; the answer as it came, head and all.
std::string GetAnswer(int port, const std::string& path) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      char buffer[65536];
      for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        answer.append(buffer, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return answer;
}

// One GET; the body (not unchunked: the tests of the monitor read chunks), or empty.
std::string Get(int port, const std::string& path) {
  const std::string answer = GetAnswer(port, path);
  const size_t body = answer.find("\r\n\r\n");
  return body == std::string::npos ? "" : answer.substr(body + 4);
}

int Connect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  return fd;
}

// The time all of the process's threads spent on a CPU, in seconds, from
// /proc (nanoseconds, finer than the clock ticks of utime and stime).
double CpuSeconds(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  unsigned long long ns = 0;
  std::error_code ignored;
  for (const auto& task : std::filesystem::directory_iterator(tasks, ignored)) {
    std::ifstream in(task.path() / "schedstat");
    unsigned long long on_cpu = 0;
    if (in >> on_cpu) ns += on_cpu;
  }
  return static_cast<double>(ns) / 1e9;
}

// VmHWM or VmRSS in MB.
double StatusMb(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
  return 0;
}

double PeakRssMb(pid_t pid) { return StatusMb(pid, "VmHWM"); }

struct Monitor {
  pid_t pid = 0;
  int port = 0;
};

// The port from the first line the monitor writes.
Monitor Start(const std::string& log, int out_fd_read, int out_fd_write) {
  std::string binary = MonitorBinary();
  std::vector<std::string> args{binary, "--log", log, "--listen", "127.0.0.1:0"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_fd_write, 1);
  Monitor m;
  posix_spawn(&m.pid, binary.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  std::string line;
  char c;
  while (line.find('\n') == std::string::npos && ::read(out_fd_read, &c, 1) == 1) line += c;
  const size_t colon = line.rfind(':');
  m.port = colon == std::string::npos ? 0 : std::atoi(line.c_str() + colon + 1);
  return m;
}

void Stop(const Monitor& m) {
  ::kill(m.pid, SIGTERM);
  int status = 0;
  ::waitpid(m.pid, &status, 0);
}

void BM_MonitorOnAWeekLongLog(benchmark::State& state) {
  if (::access(MonitorBinary().c_str(), X_OK) != 0) {
    state.SkipWithError(("no " + MonitorBinary() + ": build the varn-monitor target").c_str());
    return;
  }
  char pattern[] = "/tmp/varn-monitor-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const std::string dir = pattern;
  const std::string log = dir + "/VARN.LOG";
  WriteWeekLog(log);
  const std::string rows_text = "\"rows\":" + std::to_string(kRows) + ",";
  const int idle_seconds = EnvNumber("VARN_BENCH_IDLE_SECONDS", 5);
  double start_up_ms = 0, rss_mb = 0, idle_cpu_percent = 0;
  int runs = 0;
  for (auto _ : state) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) break;
    const int64_t spawned = NowUs();
    const Monitor m = Start(log, out[0], out[1]);
    // Read once it answers with every row.
    while (m.port > 0 && Get(m.port, "/api/status").find(rows_text) == std::string::npos &&
           NowUs() - spawned < 30000000)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    start_up_ms += static_cast<double>(NowUs() - spawned) / 1000.0;
    for (const char* path :
         {"/", "/plot/heating-curve.svg", "/plot/resistance.svg", "/metrics", "/api/rows?since=0"})
      benchmark::DoNotOptimize(Get(m.port, path));
    state.PauseTiming();
    const double cpu_before = CpuSeconds(m.pid);
    std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
    idle_cpu_percent += (CpuSeconds(m.pid) - cpu_before) / idle_seconds * 100;
    rss_mb += PeakRssMb(m.pid);
    state.ResumeTiming();
    Stop(m);
    ::close(out[0]);
    ::close(out[1]);
    ++runs;
  }
  std::filesystem::remove_all(dir);
  if (runs == 0) return;
  state.counters["start_up_ms"] = start_up_ms / runs;
  state.counters["peak_rss_MB"] = rss_mb / runs;
  state.counters["idle_cpu_percent"] = idle_cpu_percent / runs;
}
BENCHMARK(BM_MonitorOnAWeekLongLog)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// A chunked answer that ends with its last chunk, all its rows in it.
bool Whole(const std::string& answer) {
  return answer.find("Transfer-Encoding: chunked") != std::string::npos &&
         answer.size() > 3000000 && answer.compare(answer.size() - 7, 7, "\r\n0\r\n\r\n") == 0;
}

void BM_MonitorUnderLoad(benchmark::State& state) {
  if (::access(MonitorBinary().c_str(), X_OK) != 0) {
    state.SkipWithError(("no " + MonitorBinary() + ": build the varn-monitor target").c_str());
    return;
  }
  char pattern[] = "/tmp/varn-monitor-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const std::string dir = pattern;
  const std::string log = dir + "/VARN.LOG";
  WriteWeekLog(log);
  const std::string rows_text = "\"rows\":" + std::to_string(kRows) + ",";
  double peak_mb = 0, after_50_mb = 0, after_500_mb = 0, after_1000_mb = 0, slowest_ms = 0,
         answer_mb = 0;
  int whole = 0, answers = 0;
  for (auto _ : state) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) break;
    const Monitor m = Start(log, out[0], out[1]);
    const int64_t spawned = NowUs();
    while (m.port > 0 && Get(m.port, "/api/status").find(rows_text) == std::string::npos &&
           NowUs() - spawned < 30000000)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    for (int round = 0; round < 20; ++round) {
      std::vector<std::string> got(50);
      std::vector<std::thread> clients;
      for (std::string& answer : got)
        clients.emplace_back([&] { answer = GetAnswer(m.port, "/api/rows?since=0"); });
      for (std::thread& client : clients) client.join();
      for (const std::string& answer : got) {
        whole += Whole(answer) ? 1 : 0;
        answer_mb = static_cast<double>(answer.size()) / 1e6;
        ++answers;
      }
      if (round == 0) after_50_mb = StatusMb(m.pid, "VmRSS");
      if (round == 9) after_500_mb = StatusMb(m.pid, "VmRSS");
    }
    after_1000_mb = StatusMb(m.pid, "VmRSS");
    std::vector<int> slow;
    for (int i = 0; i < 50; ++i) {
      slow.push_back(Connect(m.port));
      ::send(slow.back(), "GET /metrics HTTP/1.1\r\nHo", 26, MSG_NOSIGNAL);
      slow.push_back(Connect(m.port));
      const char body[] =
          "POST /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000\r\n\r\nx";
      ::send(slow.back(), body, sizeof body - 1, MSG_NOSIGNAL);
    }
    for (int i = 0; i < 10; ++i) {
      const int64_t asked = NowUs();
      benchmark::DoNotOptimize(Get(m.port, "/metrics"));
      slowest_ms = std::max(slowest_ms, static_cast<double>(NowUs() - asked) / 1000.0);
      for (size_t c = 1; c < slow.size(); c += 2) ::send(slow[c], "x", 1, MSG_NOSIGNAL);
    }
    for (const int fd : slow) ::close(fd);
    peak_mb = std::max(peak_mb, PeakRssMb(m.pid));
    Stop(m);
    ::close(out[0]);
    ::close(out[1]);
  }
  std::filesystem::remove_all(dir);
  state.counters["peak_rss_MB"] = peak_mb;
  state.counters["rss_after_50_MB"] = after_50_mb;
  state.counters["rss_after_500_MB"] = after_500_mb;
  state.counters["rss_after_1000_MB"] = after_1000_mb;
  state.counters["answers_whole"] = whole;
  state.counters["answers"] = answers;
  state.counters["answer_MB"] = answer_mb;
  state.counters["slowest_metrics_ms_beside_100_slow"] = slowest_ms;
}
BENCHMARK(BM_MonitorUnderLoad)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
