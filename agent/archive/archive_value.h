// The values that a job archive may hold once decoded: dictionaries with text keys, texts,
// numbers (booleans, integers, reals) and dates. Nothing else can come out of the reader.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace qp::archive {

// A point in time as seconds since 2001-01-01 00:00:00 UTC, the archive's own epoch. The reader
// admits dates up to ten thousand years either way of it.
struct Date {
  static constexpr double kMaxSecondsFrom2001 = 10'000.0 * 366 * 24 * 3600;
  double secondsSince2001 = 0;
  friend bool operator==(const Date&, const Date&) = default;
};

class Value;
using Dictionary = std::map<std::string, Value, std::less<>>;

class Value {
 public:
  Value() : v_(false) {}
  Value(bool b) : v_(b) {}
  Value(std::int64_t i) : v_(i) {}
  Value(int i) : v_(std::int64_t{i}) {}
  Value(double d) : v_(d) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Date d) : v_(d) {}
  Value(Dictionary d) : v_(std::make_shared<Dictionary>(std::move(d))) {}

  bool isBool() const { return std::holds_alternative<bool>(v_); }
  bool isInteger() const { return std::holds_alternative<std::int64_t>(v_); }
  bool isReal() const { return std::holds_alternative<double>(v_); }
  bool isNumber() const { return isBool() || isInteger() || isReal(); }
  bool isText() const { return std::holds_alternative<std::string>(v_); }
  bool isDate() const { return std::holds_alternative<Date>(v_); }
  bool isDictionary() const { return std::holds_alternative<DictionaryPtr>(v_); }

  // Accessors for the held kind; each returns nullptr when the value is of another kind.
  const bool* asBool() const { return std::get_if<bool>(&v_); }
  const std::int64_t* asInteger() const { return std::get_if<std::int64_t>(&v_); }
  const double* asReal() const { return std::get_if<double>(&v_); }
  const std::string* asText() const { return std::get_if<std::string>(&v_); }
  const Date* asDate() const { return std::get_if<Date>(&v_); }
  const Dictionary* asDictionary() const {
    auto p = std::get_if<DictionaryPtr>(&v_);
    return p ? p->get() : nullptr;
  }

  // The held dictionary, moved out when this value is its only holder and copied otherwise.
  // Values share dictionaries rather than copy them; none is changed while shared.
  Dictionary takeDictionary() && {
    DictionaryPtr& d = std::get<DictionaryPtr>(v_);
    return d.use_count() == 1 ? std::move(*d) : *d;
  }

  friend bool operator==(const Value& a, const Value& b);

 private:
  using DictionaryPtr = std::shared_ptr<Dictionary>;
  std::variant<bool, std::int64_t, double, std::string, Date, DictionaryPtr> v_;
};

// About what `dictionary` holds on the heap, rather more than less, for callers that budget
// memory: each entry is a tree node of its own, its key and text take their length and the
// allocator's due beyond it, and an inner dictionary its own.
inline std::size_t heldBytes(const Dictionary& dictionary) {
  // The tree's links and the allocator's header beside the pair itself.
  constexpr std::size_t kEntryBytes = sizeof(Dictionary::value_type) + 40;
  // The shared holder's control block and the tree's own header.
  constexpr std::size_t kDictionaryBytes = sizeof(Dictionary) + 32;
  const auto textBytes = [](const std::string& text) { return text.size() + 16; };
  std::size_t bytes = 0;
  for (const auto& [key, value] : dictionary) {
    bytes += kEntryBytes + textBytes(key);
    if (const std::string* text = value.asText()) bytes += textBytes(*text);
    if (const Dictionary* inner = value.asDictionary())
      bytes += kDictionaryBytes + heldBytes(*inner);
  }
  return bytes;
}

inline bool operator==(const Value& a, const Value& b) {
  if (a.isDictionary() && b.isDictionary()) return *a.asDictionary() == *b.asDictionary();
  return a.v_ == b.v_;
}

}  // namespace qp::archive
