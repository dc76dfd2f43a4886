// The linux-gpib backend against a fake driver library that records each
// call: names mapped to board index and addresses, the driver's status
// words carried over, blocking calls on the I/O worker, and an absent
// library.
#include "gpib/linux_gpib/linux_gpib.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/fake_driver_clock.h"
#include "tests/support/gpib_fixture.h"

namespace {

using namespace gpib;

const std::string kFake = VARN_BINARY_DIR "/fixture_lib/libfake_gpib.so";
const std::string kFakeGlobals = VARN_BINARY_DIR "/fixture_lib/libfake_gpib_globals.so";

// The fake's own controls, found in the same loaded library.
struct FakeDriver {
  explicit FakeDriver(const std::string& path) {
    handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(handle, nullptr) << path;
    if (handle == nullptr) return;
    reset = reinterpret_cast<void (*)()>(::dlsym(handle, "fake_gpib_reset"));
    log_text = reinterpret_cast<const char* (*)()>(::dlsym(handle, "fake_gpib_log"));
    answer =
        reinterpret_cast<void (*)(int, const char*, long)>(::dlsym(handle, "fake_gpib_answer"));
    fail_next = reinterpret_cast<void (*)(const char*, int, int, long)>(
        ::dlsym(handle, "fake_gpib_fail_next"));
    block_next_ms = reinterpret_cast<void (*)(int)>(::dlsym(handle, "fake_gpib_block_next_ms"));
    calls_on_main = reinterpret_cast<int (*)()>(::dlsym(handle, "fake_gpib_calls_on_main"));
    no_device_file = reinterpret_cast<void (*)(int)>(::dlsym(handle, "fake_gpib_no_device_file"));
    reset();
    varn_test::UseMachineClockIn(handle);
  }
  ~FakeDriver() {
    if (handle != nullptr) ::dlclose(handle);
  }
  std::string log() const { return log_text(); }

  void* handle = nullptr;
  void (*reset)() = nullptr;
  const char* (*log_text)() = nullptr;
  void (*answer)(int, const char*, long) = nullptr;
  void (*fail_next)(const char*, int, int, long) = nullptr;
  void (*block_next_ms)(int) = nullptr;
  int (*calls_on_main)() = nullptr;
  void (*no_device_file)(int) = nullptr;
};

// What the process wrote to its stderr (the terminal, in the program)
// while it lives.
class StderrFile {
 public:
  explicit StderrFile(const std::string& path) : path_(path) {
    std::fflush(stderr);
    saved_ = ::dup(2);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~StderrFile() { Restore(); }
  std::string Restore() {
    if (saved_ >= 0) {
      std::fflush(stderr);
      ::dup2(saved_, 2);
      ::close(saved_);
      saved_ = -1;
    }
    std::ifstream file(path_);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

 private:
  std::string path_;
  int saved_ = -1;
};

std::string DriverConfig(const std::string& library) {
  return "GPIB.CFG 1\n"
         "backend linux-gpib\n"
         "linux_gpib.library " +
         library +
         "\n"
         "board GPIB0 index 2\n"
         "device power board GPIB0 pad 5 timeout_ms 3000\n"
         "device prema1 board GPIB0 pad 7 sad 96 timeout_ms 250\n";
}

// The driver's own configuration: the board with minor 2.
constexpr const char* kDriverConfig =
    "interface {\n  minor = 2\n  board_type = \"ni_pci\"\n  name = \"gpib0\"\n}\n";

class LinuxGpibTest : public gpib_test::GpibTest {
 protected:
  void SetUp() override {
    GpibTest::SetUp();
    WriteDriverConfig(kDriverConfig);
  }
  void TearDown() override {
    ::unsetenv("IB_CONFIG");
    GpibTest::TearDown();
  }
  void WriteDriverConfig(const std::string& text) {
    const std::string path = dir() + "/gpib.conf";
    std::ofstream(path) << text;
    ::setenv("IB_CONFIG", path.c_str(), 1);
  }
  void Open(const std::string& library) {
    WriteConfig(DriverConfig(library));
    board_ = Find("GPIB0");
    power_ = Find("power");
    dmm_ = Find("prema1");
  }
};

TEST(LinuxGpibTimeouts, TheShortestDriverStepThatIsLongEnough) {
  struct Case {
    int ms, code;
  };
  const Case cases[] = {{1, 5},    {2, 6},     {3, 6},     {250, 10},     {300, 10},
                        {301, 11}, {3000, 12}, {3001, 13}, {1000000, 17}, {999999, 17}};
  for (const Case& c : cases) EXPECT_EQ(linux_gpib::TimeoutCode(c.ms), c.code) << c.ms;
}

TEST_F(LinuxGpibTest, TheProgramsCallsReachTheDriverAsConfigured) {
  FakeDriver fake(kFake);
  Open(kFake);
  ASSERT_EQ(board_, 0) << sim().Transcript();
  EXPECT_EQ(ibsta, CMPL);
  IBInit(board_);
  EXPECT_EQ(ibsta, CMPL | CIC);
  ibcac(board_, 1);
  ibclr(power_);
  Send(power_, "Current 0");
  fake.answer(16, "18.000\n", 7);
  std::string answer = Receive(power_);
  EXPECT_EQ(answer, "18.000\n");
  EXPECT_EQ(ibsta, END | CMPL);
  EXPECT_EQ(ibcnt, 7);
  ibloc(dmm_);
  ibgts(board_, 0);
  EXPECT_EQ(fake.log(),
            "ibdev 2 5 0 12 1 1034\n"   // power: board index 2, pad 5, 3 s, EOI, reads end at 0Ah
            "ibdev 2 7 96 10 1 1034\n"  // prema1: sad 96, 250 ms gives the 300 ms step
            "ibonl 2 1\n"
            "ibtmo 2 12\n"  // the board's own timeout, 3000 ms by default
            "ibsic 2\n"
            "ibcac 2 1\n"
            "ibclr 16\n"
            "ibwrt 16 Current 0\\n\n"
            "ibrd 16 255\n"
            "ibloc 17\n"
            "ibgts 2 0\n");
  EXPECT_EQ(fake.calls_on_main(), 0);  // every driver call ran on the I/O worker
}

TEST_F(LinuxGpibTest, TheDriversStatusWordsBecomeOurs) {
  for (const std::string& library : {kFake, kFakeGlobals}) {
    ResetLibrary();
    FakeDriver fake(library);
    Open(library);
    ASSERT_GE(dmm_, 0) << library;
    struct Case {
      const char* call;
      int sta, err;
      long cnt;
    };
    const Case cases[] = {
        {"ibwrt", ERR | CMPL, ENOL, 0},
        {"ibrd", ERR | TIMO | CMPL, EABO, 3},
        {"ibclr", ERR, EBUS, 0},
        {"ibrd", ERR, EDVR, 70000},  // ibcnt holds errno: kept within 16 bits
    };
    for (const Case& c : cases) {
      fake.fail_next(c.call, c.sta, c.err, c.cnt);
      char buffer[256];
      if (std::string(c.call) == "ibwrt") ibwrt(dmm_, "ID?\n", 4);
      if (std::string(c.call) == "ibrd") ibrd(dmm_, buffer, 255);
      if (std::string(c.call) == "ibclr") ibclr(dmm_);
      EXPECT_EQ(ibsta, c.sta | CMPL) << library << " " << c.call;
      EXPECT_EQ(iberr, c.err) << library << " " << c.call;
      EXPECT_EQ(ibcnt, std::min<long>(c.cnt, 0xFFFF)) << library << " " << c.call;
    }
    Send(dmm_, "ID?");  // the next call clears them again
    EXPECT_EQ(iberr, 0);
  }
}

TEST_F(LinuxGpibTest, ADeviceTheDriverCannotOpen) {
  FakeDriver fake(kFake);
  WriteConfig(DriverConfig(kFake));
  fake.fail_next("ibdev", ERR, ENEB, 0);
  EXPECT_EQ(Find("power"), -1);
  EXPECT_TRUE(ibsta & ERR);
  EXPECT_EQ(iberr, ENEB);
  EXPECT_EQ(Find("power"), 1);  // tried again at the next find
}

// What the tick saw while the driver blocked.
int ticks_in_call = 0;
void CountTicksInCall() {
  if (InCall()) ++ticks_in_call;
}

TEST_F(LinuxGpibTest, ABlockingCallLetsTicksCome) {
  FakeDriver fake(kFake);
  Open(kFake);
  ticks_in_call = 0;
  platform::SetTickHandler(&CountTicksInCall);
  fake.block_next_ms(200);  // on the worker; the main thread waits at a wait point
  fake.answer(17, "PREMA DVM6001/SC\n", 17);
  EXPECT_EQ(Receive(dmm_), "PREMA DVM6001/SC\n");
  platform::SetTickHandler(nullptr);
  EXPECT_GT(ticks_in_call, 0);
  EXPECT_EQ(fake.calls_on_main(), 0);
}

// The emergency clear from a tick while the worker sits in a blocking read:
// it waits for the read, at most its bound, on the same clock as the driver.
struct Emergency {
  bool asked = false, sent = false;
  int16_t device = -1;
  int timeout_ms = 0;
  long long waited_ms = 0;
} emergency;
void EmergencyTick() {
  if (emergency.asked || !InCall()) return;
  emergency.asked = true;
  const int64_t start = platform::MonotonicMs();
  emergency.sent = EmergencyClear(emergency.device, emergency.timeout_ms);
  emergency.waited_ms = platform::MonotonicMs() - start;
}

TEST_F(LinuxGpibTest, TheEmergencyClearWaitsForTheWorker) {
  FakeDriver fake(kFake);
  Open(kFake);
  emergency = Emergency{};
  emergency.device = power_;
  emergency.timeout_ms = 2000;
  platform::SetTickHandler(&EmergencyTick);
  fake.block_next_ms(200);  // longer than a tick
  char buffer[256];
  ibrd(dmm_, buffer, 255);  // nothing queued: the driver times out after blocking
  platform::SetTickHandler(nullptr);
  EXPECT_TRUE(emergency.asked);
  EXPECT_TRUE(emergency.sent);
  std::string log = fake.log();
  EXPECT_NE(log.find("ibrd 17 255\nibclr 16\n"), std::string::npos) << log;
  EXPECT_EQ(ibsta, ERR | TIMO | CMPL);  // the read's own outcome
}

TEST_F(LinuxGpibTest, TheEmergencyClearGivesUpAfterItsBound) {
  FakeDriver fake(kFake);
  Open(kFake);
  emergency = Emergency{};
  emergency.device = power_;
  emergency.timeout_ms = 100;
  platform::SetTickHandler(&EmergencyTick);
  fake.block_next_ms(400);
  char buffer[256];
  ibrd(dmm_, buffer, 255);
  platform::SetTickHandler(nullptr);
  EXPECT_TRUE(emergency.asked);
  EXPECT_FALSE(emergency.sent);
  EXPECT_EQ(emergency.waited_ms, 100);
  EXPECT_EQ(fake.log().find("ibclr"), std::string::npos);
}

// The real library without its kernel driver: the board's device file is
// missing, every board call fails with ERR and EDVR (iberr 0) and errno in
// ibcnt, and the library complains on stderr. The board's calls fail so,
// the complaints and the errno are in the trace, and none reached stderr
// or the screen.
TEST_F(LinuxGpibTest, ADriverThatCannotOpenItsBoardFailsTheBoardsCallsOffTheScreen) {
  FakeDriver fake(kFake);
  fake.no_device_file(1);
  WriteConfig(DriverConfig(kFake) + "trace bus.trace\n");
  StderrFile stderr_file(dir() + "/stderr.txt");
  board_ = Find("GPIB0");
  IBInit(board_);
  const int init_sta = ibsta, init_err = iberr;
  ibcac(board_, 1);
  const int cac_sta = ibsta, cac_err = iberr;
  const std::string spilled = stderr_file.Restore();
  EXPECT_EQ(spilled, "");
  EXPECT_NE(init_sta & ERR, 0);
  EXPECT_EQ(init_err, EDVR);
  EXPECT_NE(cac_sta & ERR, 0);
  EXPECT_EQ(cac_err, EDVR);
  EXPECT_EQ(sim().Transcript().find("ibBoardOpen"), std::string::npos);
  std::ifstream file(dir() + "/bus.trace");
  std::stringstream trace;
  trace << file.rdbuf();
  for (const char* text :
       {"linux-gpib said \"ibBoardOpen failed to open device file /dev/gpib2\"\n",
        "linux-gpib said \"errno 2 (No such file or directory)\"\n",
        "linux-gpib said \"error in is_cic()!\"\n"})
    EXPECT_NE(trace.str().find(text), std::string::npos) << text << "\n" << trace.str();
}

// Without the driver's own configuration the library would fail every
// call with EARG and say why only on stderr: the start names it instead.
TEST_F(LinuxGpibTest, AMissingDriverConfigurationIsNamedAtTheStart) {
  FakeDriver fake(kFake);
  const std::string missing = dir() + "/none/gpib.conf";
  ::setenv("IB_CONFIG", missing.c_str(), 1);
  WriteConfig(DriverConfig(kFake));
  EXPECT_EQ(Find("GPIB0"), -1);
  EXPECT_EQ(ibsta, ERR);
  EXPECT_EQ(iberr, EARG);
  EXPECT_NE(sim().Transcript().find("linux-gpib: the driver has no configuration: cannot read " +
                                    missing + " (named by IB_CONFIG)"),
            std::string::npos)
      << sim().Transcript();
}

// A board that the driver's configuration does not define fails as the
// library fails it: ERR with EARG.
TEST_F(LinuxGpibTest, ABoardTheDriverConfigurationDoesNotDefine) {
  FakeDriver fake(kFake);
  WriteDriverConfig("interface {\n  minor = 0\n}\n");
  WriteConfig(DriverConfig(kFake));
  board_ = Find("GPIB0");
  IBInit(board_);
  EXPECT_NE(ibsta & ERR, 0);
  EXPECT_EQ(iberr, EARG);
}

// The driver rounds a timeout up to its next step; what a call may really
// take (and so the emergency clear's wait) follows the step.
TEST_F(LinuxGpibTest, TimeoutsAreTheDriversSteps) {
  FakeDriver fake(kFake);
  WriteConfig("GPIB.CFG 1\nbackend linux-gpib\nlinux_gpib.library " + kFake +
              "\nboard GPIB0 index 2 timeout_ms 1500\n"
              "device power board GPIB0 pad 5 timeout_ms 1500\n"
              "device prema1 board GPIB0 pad 7 timeout_ms 3001\n");
  board_ = Find("GPIB0");
  power_ = Find("power");
  dmm_ = Find("prema1");
  IBInit(board_);
  ASSERT_EQ(ibsta & ERR, 0) << sim().Transcript();
  EXPECT_EQ(TimeoutMs(power_), 3000);
  EXPECT_EQ(TimeoutMs(dmm_), 10000);
  EXPECT_EQ(TimeoutMs(board_), 3000);
  EXPECT_NE(fake.log().find("ibonl 2 1\nibtmo 2 12\nibsic 2\n"), std::string::npos) << fake.log();
}

TEST_F(LinuxGpibTest, AnAbsentLibraryIsNamedAndTheCallFails) {
  const std::string missing = dir() + "/no/libgpib.so.0";
  WriteConfig(DriverConfig(missing));
  EXPECT_EQ(Find("GPIB0"), -1);
  EXPECT_EQ(ibsta, ERR);
  EXPECT_EQ(iberr, ENEB);
  EXPECT_EQ(ibcnt, 0);
  EXPECT_NE(sim().Transcript().find("linux-gpib: cannot load " + missing), std::string::npos)
      << sim().Transcript();
  ASSERT_FALSE(sim().tones().empty());  // with the bell, like the library's other messages
}

TEST_F(LinuxGpibTest, ALibraryWithoutTheCalls) {
  WriteConfig(DriverConfig("libc.so.6"));
  EXPECT_EQ(Find("GPIB0"), -1);
  EXPECT_EQ(iberr, ENEB);
  // The first call missing is named.
  EXPECT_NE(sim().Transcript().find("linux-gpib: libc.so.6 lacks ibdev\n"), std::string::npos)
      << sim().Transcript();
}

TEST_F(LinuxGpibTest, AnUnknownDriverOption) {
  WriteConfig(DriverConfig(kFake) + "linux_gpib.speed fast\n");
  EXPECT_EQ(Find("GPIB0"), -1);
  EXPECT_NE(sim().Transcript().find("line 7: unknown option linux_gpib.speed"), std::string::npos);
}

}  // namespace
