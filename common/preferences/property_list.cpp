#include "common/preferences/property_list.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>

namespace qp {
namespace {

// libplist counts dates in seconds from 2001-01-01T00:00:00Z.
constexpr std::int64_t kPlistEpoch = 978307200;

// A preferences file is a few kilobytes; anything far larger is not one of ours.
constexpr std::size_t kMaxFileSize = 16 * 1024 * 1024;

struct PlistDeleter {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

bool startsWith(std::string_view text, std::size_t at, std::string_view prefix) {
  return text.substr(at, prefix.size()) == prefix;
}

// Whether the <array> and <dict> elements of `xml` nest at most `limit` deep. Comments are
// skipped; anything else that looks like such a tag counts, which can only make the check
// stricter than the parser.
bool nestingWithin(std::string_view xml, int limit) {
  int depth = 0;
  for (std::size_t at = xml.find('<'); at != std::string_view::npos; at = xml.find('<', at + 1)) {
    if (startsWith(xml, at, "<!--")) {
      at = xml.find("-->", at);
      if (at == std::string_view::npos) return true;  // unterminated: the parser refuses it
      continue;
    }
    const bool closing = startsWith(xml, at, "</");
    const std::size_t name = at + (closing ? 2 : 1);
    std::size_t length = 0;
    if (startsWith(xml, name, "array")) length = 5;
    if (startsWith(xml, name, "dict")) length = 4;
    if (length == 0) continue;
    const std::size_t end = xml.find('>', name);
    if (end == std::string_view::npos) return true;
    if (closing) {
      --depth;
    } else if (xml[end - 1] != '/' && ++depth > limit) {
      return false;
    }
  }
  return true;
}

std::optional<PreferenceValue> fromPlist(plist_t node, int depth);

// Entries of types that preferences do not keep are left out.
std::optional<PreferenceValue> containerFromPlist(plist_t node, int depth) {
  if (depth > kMaxPropertyListDepth) return std::nullopt;
  if (plist_get_node_type(node) == PLIST_ARRAY) {
    PreferenceValue::Array array;
    const std::uint32_t size = plist_array_get_size(node);
    array.reserve(size);
    for (std::uint32_t i = 0; i < size; ++i) {
      if (auto item = fromPlist(plist_array_get_item(node, i), depth + 1)) {
        array.push_back(std::move(*item));
      }
    }
    return array;
  }
  PreferenceValue::Dictionary dictionary;
  plist_dict_iter iter = nullptr;
  plist_dict_new_iter(node, &iter);
  for (;;) {
    char* key = nullptr;
    plist_t item = nullptr;
    plist_dict_next_item(node, iter, &key, &item);
    if (!item) {
      std::free(key);
      break;
    }
    auto value = fromPlist(item, depth + 1);
    if (value) dictionary.emplace(key, std::move(*value));
    std::free(key);
  }
  std::free(iter);
  return dictionary;
}

std::optional<PreferenceValue> fromPlist(plist_t node, int depth) {
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      std::uint8_t value = 0;
      plist_get_bool_val(node, &value);
      return PreferenceValue(value != 0);
    }
    case PLIST_UINT: {
      // libplist keeps every integer as 64 bits; negative ones come back as their two's
      // complement.
      std::uint64_t value = 0;
      plist_get_uint_val(node, &value);
      return PreferenceValue(static_cast<std::int64_t>(value));
    }
    case PLIST_REAL: {
      double value = 0;
      plist_get_real_val(node, &value);
      return PreferenceValue(value);
    }
    case PLIST_STRING: {
      // With its length: a string holding NUL aborts plist_get_string_val.
      std::uint64_t length = 0;
      const char* text = plist_get_string_ptr(node, &length);
      return PreferenceValue(std::string(text ? text : "", text ? length : 0));
    }
    case PLIST_DATE: {
      std::int32_t seconds = 0, microseconds = 0;
      plist_get_date_val(node, &seconds, &microseconds);
      return PreferenceValue(PreferenceValue::Date(std::chrono::seconds(kPlistEpoch + seconds)));
    }
    case PLIST_ARRAY:
    case PLIST_DICT:
      return containerFromPlist(node, depth);
    default:
      return std::nullopt;
  }
}

PlistPtr toPlist(const PreferenceValue& value) {
  if (const bool* boolean = value.asBool()) return PlistPtr(plist_new_bool(*boolean));
  if (const std::int64_t* integer = value.asInteger()) {
    return PlistPtr(plist_new_uint(static_cast<std::uint64_t>(*integer)));
  }
  if (const double* real = value.asReal()) return PlistPtr(plist_new_real(*real));
  if (const std::string* text = value.asString()) {
    // libplist takes C strings: a NUL byte would silently cut the text.
    if (text->find('\0') != std::string::npos) return nullptr;
    return PlistPtr(plist_new_string(text->c_str()));
  }
  if (const PreferenceValue::Date* date = value.asDate()) {
    const std::int64_t seconds = date->time_since_epoch().count() - kPlistEpoch;
    if (seconds < std::numeric_limits<std::int32_t>::min() ||
        seconds > std::numeric_limits<std::int32_t>::max()) {
      return nullptr;
    }
    return PlistPtr(plist_new_date(static_cast<std::int32_t>(seconds), 0));
  }
  if (const PreferenceValue::Array* items = value.asArray()) {
    PlistPtr array(plist_new_array());
    for (const PreferenceValue& item : *items) {
      PlistPtr node = toPlist(item);
      if (!node) return nullptr;
      plist_array_append_item(array.get(), node.release());
    }
    return array;
  }
  PlistPtr dictionary(plist_new_dict());
  if (const PreferenceValue::Dictionary* entries = value.asDictionary()) {
    for (const auto& [key, item] : *entries) {
      PlistPtr node = toPlist(item);
      if (!node || key.find('\0') != std::string::npos) return nullptr;
      plist_dict_set_item(dictionary.get(), key.c_str(), node.release());
    }
  }
  return dictionary;
}

void setError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

std::string withErrno(std::string_view what, const std::filesystem::path& path) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

std::optional<PreferenceValue> parsePropertyList(std::string_view xml) {
  while (!xml.empty() && xml.back() == '\0') xml.remove_suffix(1);
  if (xml.empty() || xml.size() > kMaxFileSize) return std::nullopt;
  if (!nestingWithin(xml, kMaxPropertyListDepth)) return std::nullopt;
  // The parser gets a terminated copy of exactly these bytes.
  const std::string text(xml);
  plist_t root = nullptr;
  plist_from_xml(text.c_str(), static_cast<std::uint32_t>(text.size()), &root);
  if (!root) return std::nullopt;
  PlistPtr owner(root);
  return fromPlist(root, 1);
}

std::optional<std::string> formatPropertyList(const PreferenceValue& value) {
  PlistPtr root = toPlist(value);
  if (!root) return std::nullopt;
  char* xml = nullptr;
  std::uint32_t length = 0;
  plist_to_xml(root.get(), &xml, &length);
  if (!xml) return std::nullopt;
  std::string text(xml, length);
  plist_to_xml_free(xml);
  return text;
}

namespace {

// The top-level dictionary of a preferences file; nothing when the file cannot be opened or
// does not hold one (`missing` tells a file that is not there).
std::optional<PreferenceValue::Dictionary> readDictionary(const std::filesystem::path& file,
                                                          bool& missing) {
  // Non-blocking, so that a FIFO in place of the file cannot stall the open; it is then
  // refused as not a regular file.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  missing = fd < 0 && errno == ENOENT;
  if (fd < 0) return std::nullopt;
  std::string bytes;
  struct stat status {};
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
      static_cast<std::size_t>(status.st_size) <= kMaxFileSize) {
    bytes.resize(static_cast<std::size_t>(status.st_size));
    std::size_t filled = 0;
    while (filled < bytes.size()) {
      const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
  }
  ::close(fd);
  std::optional<PreferenceValue> root = parsePropertyList(bytes);
  if (!root || !root->asDictionary()) return std::nullopt;
  return std::move(*root->asDictionary());
}

}  // namespace

PreferenceValue::Dictionary readPreferencesFile(const std::filesystem::path& file) {
  bool missing = false;
  return readDictionary(file, missing).value_or(PreferenceValue::Dictionary{});
}

std::optional<std::filesystem::path> setAsideUnreadablePreferences(
    const std::filesystem::path& file) {
  std::error_code error;
  const auto status = std::filesystem::symlink_status(file, error);
  // Only a file (or a link) is set aside; a folder or a FIFO in its place is left alone.
  if (error || !(std::filesystem::is_regular_file(status) || std::filesystem::is_symlink(status)))
    return std::nullopt;
  bool missing = false;
  if (readDictionary(file, missing) || missing) return std::nullopt;
  for (int n = 1; n < 1000; ++n) {
    std::filesystem::path aside = file;
    aside += n == 1 ? ".unreadable" : ".unreadable-" + std::to_string(n);
    if (std::filesystem::exists(std::filesystem::symlink_status(aside, error))) continue;
    std::filesystem::rename(file, aside, error);
    if (error) return std::nullopt;
    return aside;
  }
  return std::nullopt;
}

bool writePreferencesFile(const std::filesystem::path& file,
                          const PreferenceValue::Dictionary& values, mode_t mode,
                          std::string* error) {
  const std::optional<std::string> xml = formatPropertyList(values);
  if (!xml) {
    setError(error, "a string with a NUL byte or a date out of range cannot be stored in " +
                        file.string());
    return false;
  }
  const std::filesystem::path folder = file.parent_path();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    setError(error, "cannot create " + folder.string() + ": " + ec.message());
    return false;
  }
  std::string temporary = file.string() + ".XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    setError(error, withErrno("cannot create a temporary file beside", file));
    return false;
  }
  // fchmod, not the umask, decides the mode: the file may be written for other users.
  bool written = writeAll(fd, *xml) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
  if (!written) setError(error, withErrno("cannot write", temporary));
  if (::close(fd) != 0 && written) {
    written = false;
    setError(error, withErrno("cannot write", temporary));
  }
  if (written && ::rename(temporary.c_str(), file.c_str()) != 0) {
    written = false;
    setError(error, withErrno("cannot replace", file));
  }
  if (!written) {
    ::unlink(temporary.c_str());
    return false;
  }
  // The rename itself reaches the disk with the folder.
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

}  // namespace qp
