#include "common/preferences/preferences_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "common/preferences/property_list.h"
#include "testing/scoped_config_home.h"
#include "testing/temp_folder.h"

namespace qp {
// Failures show values as property lists.
void PrintTo(const PreferenceValue& value, std::ostream* out) {
  *out << formatPropertyList(value).value_or("(not storable)");
}
}  // namespace qp

namespace {

namespace fs = std::filesystem;
using qp::PreferencesStore;
using qp::PreferenceValue;
using Type = PreferenceValue::Type;
using namespace std::chrono_literals;

constexpr const char* kDomain = "org.example.test";

PreferenceValue::Date day(int year, unsigned month, unsigned dayOfMonth) {
  return std::chrono::sys_days(std::chrono::year(year) / std::chrono::month(month) /
                               std::chrono::day(dayOfMonth));
}

// A fresh root prefix and XDG_CONFIG_HOME per test.
class PreferencesTest : public ::testing::Test {
 protected:
  qp::Paths paths() const { return qp::Paths(base_ / "root"); }
  fs::path userFile() const { return paths().userPreferencesFile(kDomain); }
  fs::path anyUserFile() const { return paths().anyUserPreferencesFile(kDomain); }

  static void writeText(const fs::path& file, std::string_view text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  static std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return readAll(in);
  }
  static std::string readAll(std::istream& in) {
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  qp::testing::TempFolder base_{"qp-prefs"};
  qp::testing::ScopedConfigHome configHome_{base_ / "config"};
};

// Every kept type survives a write and a fresh read, and every typed read other than the
// value's own (a number reads integers and reals) sees nothing.
TEST_F(PreferencesTest, EachTypeRoundTripsAndOtherTypedReadsSeeNothing) {
  const PreferenceValue::Dictionary record{{"application", "Global"}, {"count", 10}};
  struct Row {
    const char* key;
    PreferenceValue value;
  } rows[] = {
      {"bool", true},
      {"falseBool", false},
      {"integer", std::int64_t{-9'000'000'000}},
      {"real", 0.1},
      {"string", "a<b>&\"c' \t\n \xc3\xa9"},
      {"emptyString", ""},
      {"date", PreferenceValue::Date(day(1999, 12, 31) + 23h + 59min + 59s)},
      {"dateBefore1970", PreferenceValue::Date(day(1950, 1, 1))},
      {"array", PreferenceValue::Array{"a", 1, 2.5, false, PreferenceValue::Array{}}},
      {"dictionary", PreferenceValue::Dictionary{{"batch", PreferenceValue::Array{record}}}},
  };
  {
    PreferencesStore writer(kDomain, paths());
    for (const Row& row : rows) ASSERT_TRUE(writer.set(row.key, row.value)) << row.key;
  }
  PreferencesStore store(kDomain, paths());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    ASSERT_EQ(store.value(row.key), row.value);
    const Type type = row.value.type();
    EXPECT_EQ(store.boolean(row.key).has_value(), type == Type::Bool);
    EXPECT_EQ(store.integer(row.key).has_value(), type == Type::Integer);
    EXPECT_EQ(store.real(row.key).has_value(), type == Type::Real);
    EXPECT_EQ(store.number(row.key).has_value(), type == Type::Integer || type == Type::Real);
    EXPECT_EQ(store.string(row.key).has_value(), type == Type::String);
    EXPECT_EQ(store.date(row.key).has_value(), type == Type::Date);
    EXPECT_EQ(store.array(row.key).has_value(), type == Type::Array);
    EXPECT_EQ(store.dictionary(row.key).has_value(), type == Type::Dictionary);
  }
  EXPECT_EQ(store.number("integer"), -9e9);
  EXPECT_EQ(store.string("emptyString"), "");
  EXPECT_FALSE(store.value("neverSet"));
}

TEST_F(PreferencesTest, UserFileComesBeforeAnyUserFile) {
  ASSERT_TRUE(qp::writePreferencesFile(
      anyUserFile(), {{"serverName", "central"}, {"syncDelay", 60}, {"hideStatusMenu", true}},
      0644));
  ASSERT_TRUE(
      qp::writePreferencesFile(userFile(), {{"serverName", "mine"}, {"syncDelay", "x"}}, 0600));
  PreferencesStore store(kDomain, paths());
  EXPECT_EQ(store.string("serverName"), "mine");
  // The user's value of another type hides the machine's value instead of letting it through.
  EXPECT_FALSE(store.integer("syncDelay"));
  EXPECT_EQ(store.boolean("hideStatusMenu"), true);

  // The user's file takes writes; the any-user file is never touched by the store.
  const std::string anyUserBefore = readText(anyUserFile());
  ASSERT_TRUE(store.remove("serverName"));
  EXPECT_EQ(store.string("serverName"), "central");
  ASSERT_TRUE(store.set("hideStatusMenu", false));
  EXPECT_EQ(store.boolean("hideStatusMenu"), false);
  EXPECT_EQ(readText(anyUserFile()), anyUserBefore);

  // Changes made on disk are seen only after a reload.
  ASSERT_TRUE(qp::writePreferencesFile(anyUserFile(), {{"serverName", "other"}}, 0644));
  EXPECT_EQ(store.string("serverName"), "central");
  store.reload();
  EXPECT_EQ(store.string("serverName"), "other");
  EXPECT_FALSE(store.integer("syncDelay"));
}

TEST_F(PreferencesTest, WriteKeepsKeysAnotherProcessAddedSinceTheLastRead) {
  PreferencesStore store(kDomain, paths());
  ASSERT_TRUE(qp::writePreferencesFile(userFile(), {{"fromElsewhere", 1}}, 0600));
  ASSERT_TRUE(store.set("batch", PreferenceValue::Array{}));
  EXPECT_EQ(
      qp::readPreferencesFile(userFile()),
      (PreferenceValue::Dictionary{{"fromElsewhere", 1}, {"batch", PreferenceValue::Array{}}}));
  EXPECT_EQ(store.integer("fromElsewhere"), 1);
}

// A damaged file reads as empty and is simply replaced by the next write.
TEST_F(PreferencesTest, DamagedUserFileReadsAsEmpty) {
  std::string tooDeep;
  for (int i = 0; i < 200000; ++i) tooDeep += "<array>";
  const std::string header = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"garbage", "\x01\x02 not a plist at all"},
      {"cut short", header + "<dict><key>serverName</key><string>central"},
      {"mismatched tags", header + "<dict><key>n</key><integer>1</string></dict></plist>"},
      {"array at the top", header + "<array><string>x</string></array></plist>"},
      {"nested too deep", header + tooDeep},
      {"binary", std::string("bplist00\xd1\x01\x02", 11)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeText(userFile(), c.text);
    PreferencesStore store(kDomain, paths());
    EXPECT_FALSE(store.value("serverName"));
    ASSERT_TRUE(store.set("serverName", "central"));
    EXPECT_EQ(qp::readPreferencesFile(userFile()),
              (PreferenceValue::Dictionary{{"serverName", "central"}}));
  }
  // Neither is a folder or a FIFO where the file should be (reading the FIFO must not wait
  // for a writer).
  fs::remove(userFile());
  ASSERT_EQ(mkfifo(userFile().c_str(), 0600), 0);
  EXPECT_TRUE(qp::readPreferencesFile(userFile()).empty());
  fs::remove(userFile());
  fs::create_directories(userFile());
  EXPECT_TRUE(qp::readPreferencesFile(userFile()).empty());
}

// A program that must not lose its user's settings to a damaged file sets it aside before
// reading: the bytes are kept under a new name, once, and the next write makes a new file.
TEST_F(PreferencesTest, AnUnreadableFileIsSetAsideBeforeTheNextWriteReplacesIt) {
  const std::string cut = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>dbPath</key>";
  EXPECT_EQ(qp::setAsideUnreadablePreferences(userFile()), std::nullopt);  // none yet
  writeText(userFile(), cut);
  const auto aside = qp::setAsideUnreadablePreferences(userFile());
  ASSERT_TRUE(aside);
  EXPECT_EQ(*aside, fs::path(userFile().string() + ".unreadable"));
  EXPECT_EQ(readText(*aside), cut);
  EXPECT_FALSE(fs::exists(userFile()));

  PreferencesStore store(kDomain, paths());
  ASSERT_TRUE(store.set("dbPath", "/srv/core.db"));
  EXPECT_EQ(qp::setAsideUnreadablePreferences(userFile()), std::nullopt);  // readable now
  EXPECT_EQ(readText(*aside), cut);

  // Damaged once more: the first copy stays, the second gets a name of its own.
  writeText(userFile(), "");
  EXPECT_EQ(qp::setAsideUnreadablePreferences(userFile()),
            fs::path(userFile().string() + ".unreadable-2"));
  EXPECT_EQ(readText(*aside), cut);
  // A folder in the file's place is no file to set aside.
  fs::create_directories(userFile());
  EXPECT_EQ(qp::setAsideUnreadablePreferences(userFile()), std::nullopt);
}

TEST_F(PreferencesTest, WriteReplacesTheFileWholeWithTheModeAsked) {
  const fs::path file = anyUserFile();
  const mode_t oldMask = umask(077);  // the mode asked for must win over the umask
  ASSERT_TRUE(qp::writePreferencesFile(file, {{"a", 1}}, 0644));
  struct stat first {};
  ASSERT_EQ(stat(file.c_str(), &first), 0);
  EXPECT_EQ(first.st_mode & 07777, 0644u);

  // A reader holding the old file keeps it whole; the path gets a new file.
  std::ifstream oldReader(file);
  ASSERT_TRUE(qp::writePreferencesFile(file, {{"b", 2}}, 0600));
  umask(oldMask);
  struct stat second {};
  ASSERT_EQ(stat(file.c_str(), &second), 0);
  EXPECT_NE(second.st_ino, first.st_ino);
  EXPECT_EQ(second.st_mode & 07777, 0600u);
  EXPECT_NE(readAll(oldReader).find("<key>a</key>"), std::string::npos);
  EXPECT_EQ(qp::readPreferencesFile(file), (PreferenceValue::Dictionary{{"b", 2}}));
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(PreferencesTest, FailedWriteLeavesTheOldFileAndNoTemporary) {
  const fs::path file = userFile();
  ASSERT_TRUE(qp::writePreferencesFile(file, {{"a", 1}}, 0600));
  const std::string before = readText(file);
  const struct {
    const char* name;
    PreferenceValue::Dictionary values;
    std::function<void()> arrange;
    fs::path target;
  } cases[] = {
      {"date after 2069", {{"d", PreferenceValue::Date(day(2070, 1, 1))}}, [] {}, file},
      {"date before 1932", {{"d", PreferenceValue::Date(day(1930, 1, 1))}}, [] {}, file},
      {"string with NUL", {{"s", std::string("a\0b", 3)}}, [] {}, file},
      {"key with NUL", {{std::string("k\0", 2), 1}}, [] {}, file},
      {"folder in the way",
       {{"b", 2}},
       [&] { fs::create_directories(file.parent_path() / "dir/x"); },
       file.parent_path() / "dir"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    std::string error;
    EXPECT_FALSE(qp::writePreferencesFile(c.target, c.values, 0600, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(readText(file), before);
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
      EXPECT_TRUE(entry.path() == file || entry.path().filename() == "dir") << entry.path();
    }
  }
  // The limits of the date range are kept exactly.
  for (auto date : {PreferenceValue::Date(978307200s + 2147483647s),
                    PreferenceValue::Date(978307200s - 2147483648s)}) {
    ASSERT_TRUE(qp::writePreferencesFile(file, {{"d", date}}, 0600));
    EXPECT_EQ(qp::readPreferencesFile(file), (PreferenceValue::Dictionary{{"d", date}}));
  }
}

TEST(PropertyList, ParsesWithinLimitsAndDropsUnkeptTypes) {
  const std::string header = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
  auto nested = [&](int depth) {
    std::string text = header;
    for (int i = 0; i < depth; ++i) text += "<array>";
    for (int i = 0; i < depth; ++i) text += "</array>";
    return text + "</plist>";
  };
  EXPECT_TRUE(qp::parsePropertyList(nested(qp::kMaxPropertyListDepth)));
  EXPECT_FALSE(qp::parsePropertyList(nested(qp::kMaxPropertyListDepth + 1)));
  // Empty containers written as <array/> do not nest.
  std::string flat = header + "<array>";
  for (int i = 0; i < 1000; ++i) flat += "<array/><dict/>";
  ASSERT_TRUE(qp::parsePropertyList(flat + "</array></plist>"));

  // Padding with NUL bytes after the list is ignored; data values are left out.
  std::string padded = header +
                       "<dict><key>k</key><string>v</string><key>blob</key><data>AAEC</data>"
                       "<key>list</key><array><data>AA==</data><integer>7</integer></array>"
                       "</dict></plist>";
  padded.resize(3584, '\0');
  EXPECT_EQ(qp::parsePropertyList(padded), PreferenceValue(PreferenceValue::Dictionary{
                                               {"k", "v"}, {"list", PreferenceValue::Array{7}}}));
  EXPECT_FALSE(qp::parsePropertyList(std::string(3584, '\0')));
  EXPECT_FALSE(qp::parsePropertyList(header + "<data>AA==</data></plist>"));
}

}  // namespace
