// A GPIB-to-USB adapter on a serial line: a pseudo terminal stands for the
// adapter's virtual COM port, its other side bridged to our adapter, so the
// same protocol runs over a real tty with its line settings.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "tests/gpib/prologix/prologix_fixture.h"

namespace prologix_test {
namespace {

using namespace gpib;

// Copies bytes between the pseudo terminal's master side and a connection
// to our adapter, until stopped or the tty is hung up.
class SerialBridge {
 public:
  explicit SerialBridge(int port) {
    EXPECT_EQ(::openpty(&master_, &slave_, name_, nullptr, nullptr), 0);
    tcp_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    EXPECT_EQ(::connect(tcp_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    thread_ = std::thread([this] { Loop(); });
  }
  ~SerialBridge() {
    stop_ = true;
    thread_.join();
    if (master_ >= 0) ::close(master_);
    ::close(slave_);
    ::close(tcp_);
  }
  std::string path() const { return name_; }
  int slave() const { return slave_; }
  // The adapter unplugged; returns once the line has hung up.
  void HangUp() {
    hang_up_ = true;
    while (!hung_up_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

 private:
  void Loop() {
    while (!stop_) {
      if (hang_up_ && master_ >= 0) {
        ::close(master_);  // the line hangs up for every holder of its other side
        master_ = -1;
        hung_up_ = true;
      }
      pollfd fds[2] = {{master_, POLLIN, 0}, {tcp_, POLLIN, 0}};
      if (::poll(fds, 2, 2) <= 0) continue;
      char buffer[4096];
      if (master_ >= 0 && (fds[0].revents & POLLIN)) {
        ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n > 0) ::send(tcp_, buffer, static_cast<size_t>(n), MSG_NOSIGNAL);
      }
      if (fds[1].revents & POLLIN) {
        ssize_t n = ::recv(tcp_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0 && master_ >= 0) (void)!::write(master_, buffer, static_cast<size_t>(n));
      }
    }
  }

  int master_ = -1, slave_ = -1, tcp_ = -1;
  char name_[128] = {};
  std::atomic<bool> stop_{false}, hang_up_{false}, hung_up_{false};
  std::thread thread_;
};

std::string SerialConfig(const std::string& path, const std::string& speed) {
  return "GPIB.CFG 1\nbackend prologix\nprologix.serial " + path + " " + speed +
         "\nboard GPIB0 index 0 timeout_ms 500\n"
         "device power board GPIB0 pad 5 timeout_ms 500\n"
         "device prema1 board GPIB0 pad 7 timeout_ms 500\n";
}

class SerialTest : public AdapterTest {};

TEST_F(SerialTest, TheSameConversationOverARawSerialLine) {
  SerialBridge bridge(server_->port());
  Install(SerialConfig(bridge.path(), "9600"));
  board_ = Find("GPIB0");
  power_ = Find("power");
  IBInit(board_);
  ASSERT_EQ(ibsta, CIC | CMPL) << Facts().problem;
  EXPECT_EQ(Facts().version, AdapterServer::kVersion);

  // The line is raw: no echo, no translation of CR and LF, 8 bits, the speed asked.
  termios t{};
  ASSERT_EQ(::tcgetattr(bridge.slave(), &t), 0);
  EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG), 0u);
  EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IXON), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B9600));

  size_t mark = server_->Mark();
  instruments_.Answer(5, "18.000\r\n");
  Write(power_, "Voltage?\n");
  EXPECT_EQ(ibcnt, 9);
  EXPECT_EQ(Read(power_), "18.000\r\n");
  EXPECT_EQ(ibsta, END | CMPL);
  EXPECT_EQ(server_->Since(mark, 46), "++addr 5\nVoltage?\x1B\n\n++addr 5\n++read eoi\n++ver\n");
  EXPECT_EQ(instruments_.Heard(5), std::vector<std::string>{"Voltage?\n"});
}

TEST_F(SerialTest, AnUnpluggedAdapterIsNoBoard) {
  SerialBridge bridge(server_->port());
  Install(SerialConfig(bridge.path(), "115200"));
  board_ = Find("GPIB0");
  power_ = Find("power");
  IBInit(board_);
  ASSERT_EQ(ibsta & ERR, 0) << Facts().problem;
  bridge.HangUp();
  Stopwatch watch;
  Read(power_);
  EXPECT_EQ(ibsta & ERR, ERR);
  EXPECT_EQ(iberr, ENEB);
  EXPECT_LT(watch.Ms(), 1500);
}

TEST_F(SerialTest, NoSuchSerialDevice) {
  Install(SerialConfig("/dev/nonexistent-adapter", "115200"));
  board_ = Find("GPIB0");
  IBInit(board_);
  EXPECT_EQ(iberr, ENEB);
  EXPECT_EQ(Facts().problem, "No such file or directory");
}

}  // namespace
}  // namespace prologix_test
