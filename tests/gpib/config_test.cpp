// GPIB.CFG: the parser's verdict on good and bad files, and what the
// library does when the file is missing, of another version or faulty.
#include "gpib/config.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/gpib_fixture.h"

namespace {

using gpib::Config;
using gpib::ConfigError;
using gpib::ParseConfig;
using gpib_test::BenchConfigText;

// Mixes line ends, comments, a blank line, tabs and settings in either order, all of which a good
// file may have. The linux_gpib option passes although the backend is simbench: the parser stores
// options and leaves it to the backends to judge them.
TEST(ConfigParser, ReadsBoardDevicesAndOptions) {
  Config config;
  ConfigError error;
  const std::string text =
      "GPIB.CFG 1\r\n"
      "# the bench\r\n"
      "\r\n"
      "backend simbench   # in-process\r\n"
      "board GPIB0 index 0\r\n"
      "\tdevice power board GPIB0 pad 5 timeout_ms 3000\r\n"
      "device prema1 board GPIB0 sad 96 pad 7\r\n"
      "linux_gpib.library /opt/my gpib/libgpib.so.0\r\n"
      "sim.seed 7\r\n";
  ASSERT_TRUE(ParseConfig(text, &config, &error)) << error.line << ": " << error.message;
  EXPECT_EQ(config.backend, "simbench");
  // The board counts as an entry too, so the list holds it and the two devices in the order of the
  // file.
  ASSERT_EQ(config.devices.size(), 3u);
  EXPECT_TRUE(config.devices[0].is_board);
  EXPECT_EQ(config.devices[0].name, "GPIB0");
  EXPECT_EQ(config.devices[1].name, "power");
  EXPECT_FALSE(config.devices[1].is_board);
  EXPECT_EQ(config.devices[1].primary_address, 5);
  EXPECT_EQ(config.devices[1].timeout_ms, 3000);
  EXPECT_EQ(config.devices[2].secondary_address, 96);
  // prema1 has no timeout_ms of its own; the default happens to equal the value written out for
  // power.
  EXPECT_EQ(config.devices[2].timeout_ms, 3000);  // the default
  EXPECT_EQ(config.options.at("linux_gpib.library"), "/opt/my gpib/libgpib.so.0");
  EXPECT_EQ(config.options.at("sim.seed"), "7");
  EXPECT_EQ(config.option_lines.at("sim.seed"), 9);
}

TEST(ConfigParser, NamesTheLineOfEachFault) {
  struct Case {
    // One line may hold the fault, or a second line may be faulty only because of the first, as
    // with an index given twice; the later line is then the one named.
    const char* lines;  // after the version line and "backend simbench" (lines 1, 2)
    int line;
    const char* message_part;
  };
  // Several cases sit on a limit: index 16, pad 31, a name of 33 characters and max_bytes 4095 are
  // each refused. Numbers are plain decimal digits, so -1 and 0x1 are "not a number", and so is
  // 99999999999, which is too large for 32 bits. A carriage return is accepted at the end of a
  // line but is a control character inside one.
  const Case cases[] = {
      {"frobnicate 3\n", 3, "unknown keyword"},
      {"backend linux-gpib\n", 3, "second backend"},
      {"board GPIB0\n", 3, "without index"},
      {"board GPIB0 index 16\n", 3, "out of range"},
      {"board GPIB0 index -1\n", 3, "not a number"},
      {"board GPIB0 index 0\nboard GPIB1 index 0\n", 4, "index given twice"},
      {"board GPIB0 index 0 index 1\n", 3, "given twice"},
      {"board GPIB0 index\n", 3, "without a value"},
      {"board GPIB0 index 0\ndevice power board GPIB1 pad 5\n", 4, "not defined above"},
      {"board GPIB0 index 0\ndevice power pad 5\n", 4, "without board"},
      {"board GPIB0 index 0\ndevice power board GPIB0\n", 4, "without pad"},
      {"board GPIB0 index 0\ndevice power board GPIB0 pad 31\n", 4, "out of range"},
      {"board GPIB0 index 0\ndevice power board GPIB0 pad 5 sad 12\n", 4, "sad is 0 or 96"},
      {"board GPIB0 index 0\ndevice power board GPIB0 pad 5 timeout_ms 0\n", 4, "out of range"},
      {"board GPIB0 index 0\ndevice power board GPIB0 pad 5 colour red\n", 4, "unknown setting"},
      {"board GPIB0 index 0\ndevice GPIB0 board GPIB0 pad 5\n", 4, "given twice"},
      {"board 123456789012345678901234567890123 index 0\n", 3, "longer than 32"},
      {"board GPIB0 index 0x1\n", 3, "not a number"},
      {"board GPIB0 index 99999999999\n", 3, "not a number"},
      {"sim.seed\n", 3, "without a value"},
      {"sim.seed 1\nsim.seed 2\n", 4, "given twice"},
      {".seed 1\n", 3, "option name"},
      {"sim. 1\n", 3, "option name"},
      {"board GPIB0 index 0\x01\n", 3, "control character"},
      {"board GPIB0 in\rdex 0\n", 3, "control character"},
      {"trace\n", 3, "trace takes a file"},
      {"trace bus.trace max_bytes\n", 3, "trace takes a file"},
      {"trace bus.trace size 5000\n", 3, "unknown setting"},
      {"trace bus.trace max_bytes 4095\n", 3, "out of range"},
      {"trace a.trace\ntrace b.trace\n", 4, "second trace"},
  };
  for (const Case& c : cases) {
    Config config;
    ConfigError error;
    std::string text = std::string("GPIB.CFG 1\nbackend simbench\n") + c.lines;
    EXPECT_FALSE(ParseConfig(text, &config, &error)) << c.lines;
    EXPECT_EQ(error.line, c.line) << c.lines;
    // Only a part of the message is compared, so its wording may change around that part.
    EXPECT_NE(error.message.find(c.message_part), std::string::npos)
        << c.lines << " gave: " << error.message;
    // Keeps a fault inside the file apart from a wrong first line, which sets this flag and has
    // its own message.
    EXPECT_FALSE(error.wrong_version) << c.lines;
  }
}

// Both texts have three lines: a newline at the very end does not begin a fourth, and the closing
// comment still counts as the last line.
TEST(ConfigParser, NoBackendIsMissedAtTheLastLine) {
  for (const char* text : {"GPIB.CFG 1\nboard GPIB0 index 0\n# the end\n",
                           "GPIB.CFG 1\nboard GPIB0 index 0\n# the end"}) {
    Config config;
    ConfigError error;
    EXPECT_FALSE(ParseConfig(text, &config, &error));
    EXPECT_EQ(error.line, 3);
    EXPECT_EQ(error.message, "no backend line up to the end of the file");
  }
}

// A "#" starts a comment only where a word would start, and "\#" stands for a plain "#" there as
// well. Blanks and tabs are trimmed at both ends and kept in between. The C++ literals double each
// backslash, so "\\#7" is \#7 in the file.
TEST(ConfigParser, ValuesAreTakenAsWritten) {
  struct Case {
    const char* line;
    const char* value;
  };
  const Case cases[] = {
      {"sim.dmm.identity PREMA  DVM6001/SC", "PREMA  DVM6001/SC"},  // blanks inside are kept
      {"sim.dmm.identity \tPREMA\t \tDVM\t", "PREMA\t \tDVM"},      // the ends are not
      {"sim.dmm.identity PREMA DVM   # the model", "PREMA DVM"},
      {"sim.dmm.identity DVM#1", "DVM#1"},  // "#" inside a word is no comment
      {"sim.dmm.identity \\#7 and \\#8", "#7 and #8"},
      {"sim.dmm.identity a\\b \\ c", "a\\b \\ c"},  // other backslashes stay
      {"sim.dmm.identity DVM \\#", "DVM #"},
  };
  for (const Case& c : cases) {
    Config config;
    ConfigError error;
    // The carriage return added here must not end up in the value.
    ASSERT_TRUE(ParseConfig(std::string("GPIB.CFG 1\nbackend simbench\n") + c.line + "\r\n",
                            &config, &error))
        << c.line << ": " << error.message;
    EXPECT_EQ(config.options.at("sim.dmm.identity"), c.value) << c.line;
  }
}

// The same Config goes through three parses. The later ones would fail with "second backend" or
// "second trace" if anything from the one before still counted.
TEST(ConfigParser, TheTraceLine) {
  Config config;
  ConfigError error;
  ASSERT_TRUE(ParseConfig("GPIB.CFG 1\nbackend simbench\n", &config, &error));
  EXPECT_EQ(config.trace_file, "") << "no trace unless asked for";
  ASSERT_TRUE(ParseConfig("GPIB.CFG 1\nbackend simbench\ntrace /tmp/bus.trace\n", &config, &error));
  EXPECT_EQ(config.trace_file, "/tmp/bus.trace");
  EXPECT_EQ(config.trace_max_bytes, gpib::kDefaultTraceBytes);
  EXPECT_EQ(config.trace_line, 3);
  ASSERT_TRUE(ParseConfig("GPIB.CFG 1\ntrace bus.trace max_bytes 4096\nbackend linux-gpib\n",
                          &config, &error));
  EXPECT_EQ(config.trace_file, "bus.trace");
  EXPECT_EQ(config.trace_max_bytes, 4096);
  EXPECT_EQ(config.backend_line, 3);
}

// The first line has to match exactly from its first byte: other case, a leading blank, an added
// word or a byte order mark all count as another version, and so does an empty file.
TEST(ConfigParser, AnotherFirstLineIsAnotherVersion) {
  const char* texts[] = {"",
                         "GPIB.CFG 2\nbackend simbench\n",
                         "GPIB.CFG\n",
                         "gpib.cfg 1\n",
                         " GPIB.CFG 1\n",
                         "GPIB.CFG 1 beta\n",
                         "backend simbench\n",
                         "\xEF\xBB\xBFGPIB.CFG 1\n"};
  for (const char* text : texts) {
    Config config;
    ConfigError error;
    EXPECT_FALSE(ParseConfig(text, &config, &error)) << text;
    EXPECT_TRUE(error.wrong_version) << text;
    EXPECT_EQ(error.message, "Incorrect version of GPIB.CFG file.");
  }
  // Blanks, a tab and a carriage return behind the version are accepted, and the last line needs
  // no newline.
  Config config;
  ConfigError error;
  EXPECT_TRUE(ParseConfig("GPIB.CFG 1 \t\r\nbackend simbench", &config, &error)) << error.message;
}

TEST(ConfigParser, SurvivesEveryByte) {
  // Every single byte in a few places, and long runs of noise: a verdict, never a crash.
  const std::string good = BenchConfigText("sim.seed 3\n");
  // A fixed start value makes each run try the same texts, so a failing round can be repeated. The
  // multiplication is meant to wrap, which unsigned arithmetic defines.
  uint64_t state = 12345;
  for (int round = 0; round < 2000; ++round) {
    // Each round starts again from the good text, so changes do not pile up.
    std::string text = good;
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // The position comes from the high bits, because the low bits of such a generator repeat after
    // short periods.
    size_t at = (state >> 33) % text.size();
    // 2000 rounds take each of the 256 byte values through at least seven positions drawn by the
    // generator.
    text[at] = static_cast<char>(round % 256);
    // Each seventh round also inserts a run of one byte, round % 300 long: none in round 0, 7 in
    // round 7, 1 in round 301.
    if (round % 7 == 0)
      text.insert(at,
                  std::string(static_cast<size_t>(round % 300), static_cast<char>(state >> 56)));
    Config config;
    ConfigError error;
    // Either verdict is accepted, as many changes leave a good file; a refusal has to say why.
    if (!ParseConfig(text, &config, &error)) {
      EXPECT_FALSE(error.message.empty());
    }
  }
}

TEST(ConfigParser, TheExampleFileIsGood) {
  // Opened as binary so that the parser gets the bytes as they are stored. If the file cannot be
  // opened, the text stays empty and the parse below fails on its first line.
  std::ifstream file(VARN_SOURCE_DIR "/gpib/GPIB.CFG.example", std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  Config config;
  ConfigError error;
  ASSERT_TRUE(ParseConfig(text.str(), &config, &error)) << error.line << ": " << error.message;
  gpib::simbench::Options options;
  std::string message;
  EXPECT_TRUE(gpib::simbench::OptionsFromConfig(config, &options, &message)) << message;
  // Ties the example to the code: a changed default in Options has to be changed in the example
  // too.
  EXPECT_TRUE(options == gpib::simbench::Options{}) << "the example shows the defaults";
}

// Each fault of the example is switched on by taking "# " off its line.
TEST(ConfigParser, EveryFaultOfTheExampleSwitchesOnByItsLine) {
  std::ifstream file(VARN_SOURCE_DIR "/gpib/GPIB.CFG.example", std::ios::binary);
  std::stringstream all;
  all << file.rdbuf();
  const std::string text = all.str();
  int faults = 0;
  // The newline in the pattern keeps the match to the start of a line, and searching on from at +
  // 1 moves to the next one.
  for (size_t at = text.find("\n# sim.fault."); at != std::string::npos;
       at = text.find("\n# sim.fault.", at + 1)) {
    ++faults;
    std::string one = text;
    // Works on a fresh copy, so only one fault is on at a time. at is the newline itself, which
    // stays; the two characters behind it, "# ", go.
    one.erase(at + 1, 2);
    Config config;
    ConfigError error;
    const std::string line = one.substr(at + 1, one.find('\n', at + 1) - at - 1);
    ASSERT_TRUE(ParseConfig(one, &config, &error)) << line << ": " << error.message;
    gpib::simbench::Options options;
    std::string message;
    EXPECT_TRUE(gpib::simbench::OptionsFromConfig(config, &options, &message))
        << line << ": " << message;
  }
  // Without this the test would also pass if the pattern matched nothing and the loop never ran.
  EXPECT_GE(faults, 10);
}

// ---- the library and its file ----

class ConfigFileTest : public gpib_test::GpibTest {
 protected:
  // ibfind's status words, and what reached the console.
  // The file as the messages name it.
  std::string Path() const { return dir() + "/GPIB.CFG"; }
  std::string ErrorIn(int line) const {
    return "Error in GPIB.CFG file " + Path() + ", line " + std::to_string(line) + ": ";
  }
  // Expects the status words of a failed ibfind along with the console text. The argument may span
  // several lines, as WrongVersion uses it.
  void ExpectFailedFind(const std::string& line) {
    EXPECT_EQ(Find("power"), -1);
    EXPECT_TRUE(gpib::ibsta & gpib::ERR);
    EXPECT_EQ(gpib::iberr, gpib::EDVR);
    EXPECT_EQ(gpib::ibcnt, 2);
    // The newline put in front lets the search demand a whole line even when the message is the
    // first thing on the console.
    const std::string shown = "\n" + sim().Transcript();
    EXPECT_NE(shown.find("\n" + line + "\n"), std::string::npos) << shown;
  }
};

// Writes no GPIB.CFG, so the library has none to find. The message has to leave "Please wait"
// intact on row 1 and start on row 2.
TEST_F(ConfigFileTest, MissingFileRingsAndSaysSoOnALineOfItsOwn) {
  platform::Write("Please wait");  // the cursor stands inside a line
  ExpectFailedFind("Cannot find GPIB.CFG file.");
  EXPECT_EQ(sim().Row(1).substr(0, 11), "Please wait");
  EXPECT_EQ(sim().Row(2).substr(0, 26), "Cannot find GPIB.CFG file.");
  ASSERT_EQ(sim().tones().size(), 2u);  // the bell: a short tone
  EXPECT_GT(sim().tones()[0].hz, 0);
  // The second entry, with 0 Hz, ends the tone.
  EXPECT_EQ(sim().tones()[1].hz, 0);
}

TEST_F(ConfigFileTest, WrongVersion) {
  // Two lines are expected: the general message, then the place and the first line that was
  // wanted.
  WriteConfig("GPIB.CFG 0\nbackend simbench\n");
  ExpectFailedFind("Incorrect version of GPIB.CFG file.\n" + ErrorIn(1) +
                   "the first line must be \"GPIB.CFG 1\"");
}

// Every fault, the parser's or a backend's, names the file and the line.
TEST_F(ConfigFileTest, EveryFaultNamesTheFileAndTheLine) {
  struct Case {
    std::string text;
    int line;
    std::string what;
  };
  const Case cases[] = {
      {BenchConfigText("device extra board GPIB9 pad 3\n"), 6, "board \"GPIB9\" not defined above"},
      {BenchConfigText("sim.psu.colour red\n"), 6, "unknown option sim.psu.colour"},
      {BenchConfigText("sim.shunt_ohm -1\n"), 6, "bad value \"-1\" for sim.shunt_ohm"},
      {BenchConfigText("sim.psu.pad 3\n# the bench\nsim.dmm.pad 3\n"), 8,
       "sim.psu.pad and sim.dmm.pad are the same"},
      {BenchConfigText("sim.dmm.pad 5\n"), 6, "sim.psu.pad and sim.dmm.pad are the same"},
      {"GPIB.CFG 1\n# a bench\nbackend carrier-pigeon\n", 3, "unknown backend \"carrier-pigeon\""},
      {"GPIB.CFG 1\nboard GPIB0 index 0\n", 2, "no backend line up to the end of the file"},
      {"GPIB.CFG 1\nbackend prologix\nboard GPIB0 index 0\n", 2,
       "backend prologix needs one of prologix.address and prologix.serial"},
      {"GPIB.CFG 1\nbackend linux-gpib\nlinux_gpib.colour red\n", 3,
       "unknown option linux_gpib.colour"},
      {BenchConfigText("trace " + dir() + "/no/such/directory/bus.trace\n"), 6,
       "cannot open the trace file " + dir() +
           "/no/such/directory/bus.trace: No such file or directory"},
  };
  for (const Case& c : cases) {
    // Drops what the library kept from the case before, so that the new file is read.
    gpib::ResetLibrary();
    WriteConfig(c.text);
    ExpectFailedFind(ErrorIn(c.line) + c.what);
  }
}

TEST_F(ConfigFileTest, TheFileFoundInTheCurrentDirectoryIsNamedByItsWholePath) {
  ::unsetenv("GPIBDIR");
  WriteConfig("GPIB.CFG 1\nbackend carrier-pigeon\n");
  // The current directory belongs to the whole process, so it is put back right after the one call
  // that needs it, before the expectations.
  const std::filesystem::path was = std::filesystem::current_path();
  std::filesystem::current_path(dir());
  EXPECT_EQ(Find("power"), -1);
  std::filesystem::current_path(was);
  EXPECT_NE(sim().Transcript().find(ErrorIn(2) + "unknown backend"), std::string::npos)
      << sim().Transcript();
}

// Descriptors follow the order of the file, not the order of the calls: prema1 is asked for before
// power and still gets 2. Asking twice gives the same number.
TEST_F(ConfigFileTest, LoadedAtTheFirstFindAndKept) {
  WriteConfig(BenchConfigText());
  EXPECT_EQ(Find("GPIB0"), 0);
  EXPECT_EQ(gpib::ibsta, gpib::CMPL);
  RemoveConfig();  // the file is read once
  EXPECT_EQ(Find("prema1"), 2);
  EXPECT_EQ(Find("power"), 1);
  EXPECT_EQ(Find("power"), 1);
}

// A failed find is not remembered: without a call to ResetLibrary the next one looks for the file
// again.
TEST_F(ConfigFileTest, AFileThatAppearsLaterIsFoundByTheNextFind) {
  EXPECT_EQ(Find("GPIB0"), -1);
  WriteConfig(BenchConfigText());
  EXPECT_EQ(Find("GPIB0"), 0);
}

// These fields go straight to ibfind, so the test decides on every character, including one beyond
// the 32 that count. A field of blanks alone names nothing and fails like an unknown name.
TEST_F(ConfigFileTest, AnUnconfiguredName) {
  WriteConfig(BenchConfigText());
  struct Case {
    std::string field;
    int16_t descriptor;
  };
  const Case cases[] = {
      {gpib_test::Field("scope"), -1},
      {gpib_test::Field("POWER"), -1},                 // names are matched exactly
      {gpib_test::Field("power") + "x", 1},            // only 32 characters count
      {"power   and more" + std::string(16, ' '), 1},  // up to the first blank
      {std::string(32, ' '), -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gpib::ibfind(c.field.c_str()), c.descriptor) << c.field;
    if (c.descriptor < 0) {
      // Compared whole, so no other status bit may be set beside ERR.
      EXPECT_EQ(gpib::ibsta, gpib::ERR);
      EXPECT_EQ(gpib::iberr, gpib::EDVR);
      EXPECT_EQ(gpib::ibcnt, 2);
    }
  }
}

}  // namespace
