/*
 * Reads, compares and measures the loosely typed values of a job dictionary. Each reader tries the
 * kinds one after another and takes the first that fits, so a missing key or an unexpected kind
 * ends in a default instead of an error. Nested dictionaries are handled by recursion.
 */
#include "agent/core/job_value.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "common/database/schema.h"

namespace qp::agent {

bool operator==(const JobValue& a, const JobValue& b) {
  // Dictionaries are held by shared pointer, so comparing the variants would compare addresses;
  // equal contents built apart must count as equal.
  if (a.asDictionary() && b.asDictionary()) return *a.asDictionary() == *b.asDictionary();
  return a.v_ == b.v_;
}

std::optional<std::string> textField(const JobDictionary& dict, std::string_view key) {
  auto it = dict.find(key);
  if (it == dict.end() || !it->second.asText()) return std::nullopt;
  return *it->second.asText();
}

namespace {

std::int32_t clampToInt32(long double value) {
  constexpr auto lo = std::numeric_limits<std::int32_t>::min();
  constexpr auto hi = std::numeric_limits<std::int32_t>::max();
  // NaN fails both comparisons below, and casting it to an integer is undefined.
  if (std::isnan(value)) return 0;
  if (value <= lo) return lo;
  if (value >= hi) return hi;
  return static_cast<std::int32_t>(value);
}

std::int32_t int32FromText(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long double value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > 1e12) break;  // already beyond 32 bits: the clamp decides
  }
  return clampToInt32(negative ? -value : value);
}

std::string decimal(double value) {
  char text[64];
  auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  return ec == std::errc() ? std::string(text, end) : std::string();
}

}  // namespace

std::int32_t int32Field(const JobDictionary& dict, std::string_view key) {
  auto it = dict.find(key);
  if (it == dict.end()) return 0;
  const JobValue& v = it->second;
  // Keeps the low 32 bits: the integer 4294967297 gives 1, while the same number as a text or a
  // real is clamped to 2147483647.
  if (auto i = v.asInteger()) return static_cast<std::int32_t>(static_cast<std::uint32_t>(*i));
  if (auto b = v.asBool()) return *b ? 1 : 0;
  if (auto r = v.asReal()) return clampToInt32(std::trunc(*r));
  if (auto t = v.asText()) return int32FromText(*t);
  return 0;
}

std::optional<std::string> logText(const JobValue& value) {
  if (auto t = value.asText()) return *t;
  if (auto d = value.asDate()) return db::formatTimeStamp(*d);
  if (auto b = value.asBool()) return *b ? "1" : "0";
  if (auto i = value.asInteger()) return std::to_string(*i);
  if (auto r = value.asReal()) return decimal(*r);
  std::string text = "{";
  if (auto dict = value.asDictionary()) {
    for (const auto& [key, item] : *dict) {
      if (auto itemText = logText(item)) text += key + " = " + *itemText + "; ";
    }
  }
  // Drops the space after the last entry, so a = 1 alone gives "{a = 1;}"; the size test keeps the
  // brace of an empty dictionary.
  if (text.size() > 1) text.pop_back();
  return text + "}";
}

std::size_t heldBytes(const JobDictionary& dict) {
  std::size_t bytes = 0;
  for (const auto& [key, value] : dict) {
    bytes += sizeof(JobDictionary::value_type) + key.size();
    if (auto t = value.asText()) bytes += t->size();
    if (auto d = value.asDictionary()) bytes += heldBytes(*d);
  }
  return bytes;
}

std::size_t JobKeyHash::operator()(const JobKey& key) const {
  const std::size_t printer = std::hash<std::string>{}(key.printer);
  // Going through the unsigned type keeps a negative id from being sign-extended: -1 becomes
  // 4294967295.
  const auto id = static_cast<std::size_t>(static_cast<std::uint32_t>(key.jobId));
  return printer ^ (id * 0x9E3779B97F4A7C15ull + (printer << 6) + (printer >> 2));
}

}  // namespace qp::agent
