/*
 * Drives runAuthTool inside the test process against a temporary root, a recording log and an
 * authority that answers from a set, so that outcomes can be checked without polkit or root
 * rights. Each input is built as bytes, written to a file and handed over as a descriptor; the
 * test then compares the exit status, the stored settings and the rights asked for. Runs without
 * root rights get shell commands in place of the privileged copy. The last two tests leave the
 * fixture and check the built program and the policy file.
 */
#include "tools/authtool/auth_tool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "common/preferences/property_list.h"
#include "testing/recording_log.h"
#include "testing/temp_folder.h"
#include "tools/authtool/child_process.h"
#include "tools/authtool/polkit_authority.h"

namespace {

namespace fs = std::filesystem;
using qp::PreferenceValue;
using Dictionary = PreferenceValue::Dictionary;

// Grants what is in `granted` and notes each question in order, so a test can also tell that a run
// ended before it asked for a right.
class FakeAuthority final : public qp::Authority {
 public:
  bool grants(std::string_view right) override {
    asked.emplace_back(right);
    return granted.count(std::string(right)) > 0;
  }
  std::set<std::string> granted{"system.preferences"};
  std::vector<std::string> asked;
};

std::string plistText(const PreferenceValue& value) {
  std::optional<std::string> text = qp::formatPropertyList(value);
  // A value that cannot be formatted fails the test here but does not stop it; the caller goes on
  // with an empty text.
  EXPECT_TRUE(text);
  return text.value_or("");
}

// The whole input of one call: the authorization form and a record whose settings area holds
// `settings` padded with NUL bytes (or cut off at the area's end).
std::string toolInput(std::int32_t command, std::string_view settings) {
  // The form's content does not matter to the tool, only its 32 bytes of length.
  std::string input(qp::kAuthorizationFormSize, 'A');
  std::string record(qp::kCommandRecordSize, '\0');
  std::memcpy(record.data(), &command, sizeof command);
  std::memset(record.data() + 4, 'x', 256);  // the caller's own bytes, never read
  // Replaces as many NUL bytes as it writes, so the record keeps its 3844 bytes: the 18 characters
  // of "serverName=central" go to offsets 260 to 277 and leave 3566 NUL bytes in the area.
  record.replace(qp::kSettingsOffset, std::min(settings.size(), qp::kSettingsSize),
                 settings.substr(0, qp::kSettingsSize));
  return input + record;
}

class AuthToolTest : public ::testing::Test {
 protected:
  // Writing to a child that has already ended must come back as an error instead of ending the
  // whole test program.
  void SetUp() override { signal(SIGPIPE, SIG_IGN); }

  fs::path settingsFile() const { return paths_.anyUserPreferencesFile(qp::kAgentDomain); }

  // Input from a file, so that a test can see how much of it the tool read.
  int inputFile(std::string_view bytes) {
    // The counter gives every call its own file, as one test may run the tool many times.
    const fs::path file = base_ / ("input" + std::to_string(inputs_++));
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before it is opened for reading.
    std::ofstream(file, std::ios::binary) << bytes;
    return ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  }

  // `root` only sets the context's flag; the test process keeps its own rights. With true the tool
  // writes the settings itself, with false it starts `privilegedCommand`.
  int run(const std::vector<std::string>& arguments, std::string_view input, bool root = true,
          std::vector<std::string> privilegedCommand = {}) {
    const int fd = inputFile(input);
    // The context refers to the fixture's authority and log, which is why a test can inspect both
    // after the run.
    const qp::AuthToolContext context{authority_, log_, paths_, root, std::move(privilegedCommand)};
    const int status = qp::runAuthTool(arguments, fd, context);
    ::close(fd);
    return status;
  }

  // Must stay declared before paths_, which is built from it.
  qp::testing::TempFolder base_{"qp-authtool"};
  qp::Paths paths_{base_ / "root"};
  FakeAuthority authority_;
  qp::testing::RecordingLog log_;
  int inputs_ = 0;
};

TEST_F(AuthToolTest, InputCommandsAndRightsDecideTheOutcome) {
  // The stored settings at the start of each case. everyType sets all three of these keys, so
  // merging it over them leaves exactly everyType, while a case that sets only serverName must
  // keep the other two unless it removes them.
  const Dictionary before{{"serverName", "old"}, {"syncDelay", 60}, {"hideStatusMenu", true}};
  const Dictionary everyType{
      {"serverName", "central"},
      {"serverDomain", "local."},
      {"syncDelay", 30},
      {"hideStatusMenu", false},
      {"ratio", 0.25},
      {"nonTrackedDevices", PreferenceValue::Array{"Laser", "Inkjet"}},
      {"batch", PreferenceValue::Array{Dictionary{{"application", "Global"}, {"count", 10}}}},
      {"since", PreferenceValue::Date(std::chrono::sys_days(
                    std::chrono::year(2024) / std::chrono::month(5) / std::chrono::day(17)))},
  };
  // The value alone is as long as the whole area, so with the markup around it the text is cut off
  // before its closing tags and no longer parses.
  std::string oversized = plistText(Dictionary{{"k", std::string(qp::kSettingsSize, 'v')}});

  const struct Case {
    const char* name;
    std::vector<std::string> arguments;
    // "record cut short" keeps 32 + 3843 bytes, one less than a whole record needs, so the run
    // ends with 2 before any right is asked for.
    std::string input;
    std::set<std::string> granted;
    int status;
    // In the removeKeys cases the list is an ordinary setting and is stored too, unless it names
    // itself. A key both set and listed ends up removed: the last such case sets serverName, lists
    // it, and loses the old value as well.
    std::optional<Dictionary> after;  // the settings file afterwards; nullopt: untouched
    // Empty where the run ends before the command is looked at. Bad settings still show a
    // question, because the right is checked before they are parsed.
    std::vector<std::string> asked;
  } cases[] = {
      {"no input", {}, "", {"system.preferences"}, 255, {}, {}},
      {"short authorization form", {}, "AAAA", {"system.preferences"}, 255, {}, {}},
      {"record cut short",
       {},
       toolInput(1, plistText(everyType)).substr(0, 32 + 3843),
       {"system.preferences"},
       2,
       {},
       {}},
      {"command 2",
       {},
       toolInput(2, plistText(everyType)),
       {"system.preferences"},
       3,
       {},
       {"com.mycompany.myapplication.command2"}},
      {"unknown command",
       {},
       toolInput(-7, plistText(everyType)),
       {"system.preferences"},
       3,
       {},
       {"system.unknown"}},
      {"right refused", {}, toolInput(1, plistText(everyType)), {}, 3, {}, {"system.preferences"}},
      {"every type written over the old settings",
       {},
       toolInput(1, plistText(everyType)),
       {"system.preferences"},
       0,
       everyType,
       {"system.preferences"}},
      {"listed keys removed, removeKeys itself stored",
       {},
       toolInput(1, plistText(Dictionary{
                        {"serverName", "central"},
                        {"removeKeys", PreferenceValue::Array{"syncDelay", "notStored"}}})),
       {"system.preferences"},
       0,
       Dictionary{{"serverName", "central"},
                  {"hideStatusMenu", true},
                  {"removeKeys", PreferenceValue::Array{"syncDelay", "notStored"}}},
       {"system.preferences"}},
      {"removeKeys listing itself and a key it sets",
       {},
       toolInput(1, plistText(Dictionary{
                        {"serverName", "central"},
                        {"removeKeys", PreferenceValue::Array{"removeKeys", "serverName"}}})),
       {"system.preferences"},
       0,
       Dictionary{{"syncDelay", 60}, {"hideStatusMenu", true}},
       {"system.preferences"}},
      {"removeKeys that is not all strings removes nothing",
       {},
       toolInput(1, plistText(Dictionary{{"removeKeys", PreferenceValue::Array{"syncDelay", 1}}})),
       {"system.preferences"},
       0,
       Dictionary{{"serverName", "old"},
                  {"syncDelay", 60},
                  {"hideStatusMenu", true},
                  {"removeKeys", PreferenceValue::Array{"syncDelay", 1}}},
       {"system.preferences"}},
      {"settings filling the whole area",
       {},
       [&] {
         std::string text = plistText(Dictionary{{"serverName", "central"}});
         // Newlines between elements do not change the property list. They bring the text to
         // exactly 3584 bytes, so the area ends without a single NUL byte of padding.
         text.insert(text.find("<dict>"), qp::kSettingsSize - text.size(), '\n');
         return toolInput(1, text);
       }(),
       {"system.preferences"},
       0,
       Dictionary{{"serverName", "central"}, {"syncDelay", 60}, {"hideStatusMenu", true}},
       {"system.preferences"}},
      {"settings running past the area",
       {},
       toolInput(1, oversized),
       {"system.preferences"},
       255,
       {},
       {"system.preferences"}},
      {"settings that are an array",
       {},
       toolInput(1, plistText(PreferenceValue::Array{"serverName"})),
       {"system.preferences"},
       255,
       {},
       {"system.preferences"}},
      {"settings that are no property list",
       {},
       toolInput(1, "serverName=central"),
       {"system.preferences"},
       255,
       {},
       {"system.preferences"}},
      {"empty settings area",
       {},
       toolInput(1, ""),
       {"system.preferences"},
       255,
       {},
       {"system.preferences"}},
      {"self-repair asked for",
       {"--self-repair"},
       toolInput(1, plistText(everyType)),
       {"system.preferences"},
       255,
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Earlier cases change the file, so each one starts by storing `before` again; without it the
    // comparison below would mean nothing, hence the ASSERT.
    ASSERT_TRUE(qp::writePreferencesFile(settingsFile(), before, 0644));
    authority_.granted = c.granted;
    authority_.asked.clear();
    EXPECT_EQ(run(c.arguments, c.input), c.status);
    EXPECT_EQ(qp::readPreferencesFile(settingsFile()), c.after.value_or(before));
    EXPECT_EQ(authority_.asked, c.asked);
  }
}

TEST_F(AuthToolTest, SettingsFileIsReplacedWholeReadableByEveryone) {
  // This mask would cut 0644 down to 0600 and 0755 down to 0700, so the modes checked below hold
  // only if the tool sets them whatever the umask.
  const mode_t oldMask = umask(077);
  EXPECT_EQ(run({}, toolInput(1, plistText(Dictionary{{"serverName", "a"}}))), 0);
  struct stat first {};
  ASSERT_EQ(stat(settingsFile().c_str(), &first), 0);
  EXPECT_EQ(run({}, toolInput(1, plistText(Dictionary{{"serverName", "b"}}))), 0);
  umask(oldMask);
  struct stat second {
  }, folder{};
  ASSERT_EQ(stat(settingsFile().c_str(), &second), 0);
  ASSERT_EQ(stat(settingsFile().parent_path().c_str(), &folder), 0);
  // A new inode shows that the second run put another file in place of the first rather than
  // rewriting it, so a program that has the old one open still reads it whole.
  EXPECT_NE(second.st_ino, first.st_ino);
  // The mask drops the file type and keeps the permission bits together with setuid, setgid and
  // sticky, which must be clear.
  EXPECT_EQ(second.st_mode & 07777, 0644u);
  EXPECT_EQ(folder.st_mode & 07777, 0755u);
  EXPECT_EQ(second.st_uid, geteuid());  // root's, when the tool runs as root
  EXPECT_EQ(qp::readPreferencesFile(settingsFile()), (Dictionary{{"serverName", "b"}}));
  // The settings file is the folder's one entry: no temporary file stays behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(settingsFile().parent_path()), {}), 1);
}

TEST_F(AuthToolTest, FailedWriteIsLoggedAndReported) {
  // A folder where the settings file belongs: the rename over it fails.
  fs::create_directories(settingsFile() / "inside");
  EXPECT_EQ(run({}, toolInput(1, plistText(Dictionary{{"serverName", "a"}}))), 255);
  ASSERT_FALSE(log_.lines().empty());
  // The fixed message comes first and the reason follows as a line of its own.
  EXPECT_EQ(log_.lines().front(), "qpAuthTool failed to synch file");
  EXPECT_TRUE(fs::is_directory(settingsFile()));
}

// Without root rights the tool hands its whole input to the privileged command and ends with
// that command's status.
TEST_F(AuthToolTest, RunWithoutRootPassesInputAndStatusThrough) {
  const fs::path received = base_ / "received";
  // "tail" lies beyond the form and the record, so a tool that passed on only the 3876 bytes it
  // knows would fail the comparison.
  const std::string input = toolInput(1, plistText(Dictionary{{"serverName", "a"}})) + "tail";
  // More than a Linux pipe holds by default (65536 bytes), so the tool has to keep writing while
  // the child reads, and meets a closed pipe when the child reads nothing.
  const std::string bigInput = input + std::string(200000, 'z');
  const struct {
    const char* name;
    // With "sh -c" the argument after the script becomes $0, so the path reaches the shell without
    // being quoted into the script.
    std::vector<std::string> command;
    std::string input;
    // 255 stands for a child that gave no exit status, killed or never started, and for a form too
    // short to pass on.
    int status;
    bool forwarded;
  } cases[] = {
      {"status passed on", {"/bin/sh", "-c", "cat > \"$0\"; exit 7", received}, input, 7, true},
      {"success passed on", {"/bin/sh", "-c", "cat > \"$0\"", received}, bigInput, 0, true},
      {"child that reads nothing", {"/bin/sh", "-c", "exit 5"}, bigInput, 5, false},
      {"child killed", {"/bin/sh", "-c", "kill -9 $$"}, input, 255, false},
      {"privileged start impossible", {"/nonexistent/pkexec", "x"}, input, 255, false},
      {"short form is not passed on", {"/bin/sh", "-c", "exit 0"}, "short", 255, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Otherwise a copy left by the case before could pass for this one's.
    fs::remove(received);
    EXPECT_EQ(run({}, c.input, false, c.command), c.status);
    if (c.forwarded) {
      std::ifstream in(received, std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      // Comparing inside EXPECT_TRUE makes a failure print the size instead of some 200000
      // characters.
      EXPECT_TRUE(text.str() == c.input) << text.str().size() << " bytes forwarded";
    }
    EXPECT_FALSE(fs::exists(settingsFile()));
  }
  // Asking for the right is left to the privileged run; this one only passes bytes on.
  EXPECT_TRUE(authority_.asked.empty());
}

// The built program ends before any privileged step on these inputs, whoever runs it.
TEST(AuthToolProgram, RefusesSelfRepairAndShortInput) {
  const std::string tool = QP_AUTHTOOL_PATH;
  // Long enough for a complete form and record, so the 255 for "--self-repair" cannot come from
  // short input.
  const std::string full = toolInput(1, "");
  const struct {
    std::vector<std::string> command;
    std::string input;
  } cases[] = {
      {{tool}, "short"},
      {{tool, "--self-repair"}, full},
  };
  for (const auto& c : cases) {
    // mkstemp writes the name over the X characters, so the template must be writable and made
    // afresh for each case.
    char path[] = "/tmp/qp-authtool-input-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, c.input.data(), c.input.size()), static_cast<ssize_t>(c.input.size()));
    // Writing left the offset at the end; without going back the tool would be fed nothing.
    lseek(fd, 0, SEEK_SET);
    // The head is empty, so all input comes from the file. A tool that could not be started would
    // give nullopt, which does not equal 255.
    EXPECT_EQ(qp::runFeedingInput(c.command, "", fd), 255) << c.command.back();
    close(fd);
    unlink(path);
  }
}

// The shipped policy is valid for polkit and declares the action the tool checks.
TEST(AuthToolPolicy, ValidatesAndDeclaresTheToolsAction) {
  const fs::path policy = QP_AUTHTOOL_POLICY;
  const fs::path dtd = "/usr/share/polkit-1/policyconfig-1.dtd";
  // Skipping returns from the test, so the text checks further down are left out too.
  if (!fs::exists("/usr/bin/xmllint")) GTEST_SKIP() << "xmllint is not installed";
  std::vector<std::string> command{"/usr/bin/xmllint", "--noout", "--nonet"};
  // Without the DTD xmllint only checks that the file is well-formed XML.
  if (fs::exists(dtd)) command.insert(command.end(), {"--dtdvalid", dtd.string()});
  command.push_back(policy.string());
  EXPECT_EQ(qp::runWithoutInput(command), 0);

  std::ifstream in(policy);
  std::ostringstream text;
  text << in.rdbuf();
  EXPECT_NE(
      text.str().find("<action id=\"" + std::string(qp::kWriteAllUsersSettingsAction) + "\">"),
      std::string::npos);
  // With auth_admin_keep polkit remembers the authorisation for a while, so the privileged copy's
  // own check need not ask the administrator a second time.
  EXPECT_NE(text.str().find("<allow_active>auth_admin_keep</allow_active>"), std::string::npos);
}

}  // namespace
