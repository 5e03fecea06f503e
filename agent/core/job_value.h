// The job dictionary that the filter sends with each job: text keys (the job-log column names)
// and values that are texts, numbers, dates or nested dictionaries. The agent program decodes
// the filter's archive into this form; the core never sees the wire format.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace qp::agent {

class JobValue;
using JobDictionary = std::map<std::string, JobValue, std::less<>>;

class JobValue {
 public:
  // Microseconds: the nanoseconds of the system clock reach only the years 1677 to 2262, while
  // a job's dates may lie thousands of years either way.
  using Date = std::chrono::sys_time<std::chrono::microseconds>;

  JobValue() : v_(false) {}
  JobValue(bool b) : v_(b) {}
  JobValue(std::int64_t i) : v_(i) {}
  JobValue(int i) : v_(std::int64_t{i}) {}
  JobValue(double d) : v_(d) {}
  JobValue(std::string s) : v_(std::move(s)) {}
  JobValue(const char* s) : v_(std::string(s)) {}
  JobValue(Date d) : v_(d) {}
  JobValue(JobDictionary d) : v_(std::make_shared<const JobDictionary>(std::move(d))) {}

  // Each returns nullptr when the value is of another kind: a field of an unexpected kind
  // counts as absent wherever the agent reads it.
  const bool* asBool() const { return std::get_if<bool>(&v_); }
  const std::int64_t* asInteger() const { return std::get_if<std::int64_t>(&v_); }
  const double* asReal() const { return std::get_if<double>(&v_); }
  const std::string* asText() const { return std::get_if<std::string>(&v_); }
  const Date* asDate() const { return std::get_if<Date>(&v_); }
  const JobDictionary* asDictionary() const {
    auto p = std::get_if<DictionaryPtr>(&v_);
    return p ? p->get() : nullptr;
  }
  bool isNumber() const { return asBool() || asInteger() || asReal(); }

  friend bool operator==(const JobValue& a, const JobValue& b);

 private:
  using DictionaryPtr = std::shared_ptr<const JobDictionary>;
  std::variant<bool, std::int64_t, double, std::string, Date, DictionaryPtr> v_;
};

// The text of `key` in `dict` when it holds a text; nullopt when absent or of another kind.
std::optional<std::string> textField(const JobDictionary& dict, std::string_view key);

// A number, or a text holding one, read as a 32-bit integer the way the filter's peers expect:
// reals are cut toward zero and clamped, integers wrap to 32 bits, texts are read from their
// leading blanks, sign and digits (0 when none; clamped when too long). Anything else is 0.
std::int32_t int32Field(const JobDictionary& dict, std::string_view key);

// The value as the job log writes it: a date in the time-stamp form, a text as itself, a number
// as its decimal text (1, 612, 792.5), a dictionary as "{key = value; ...}". Nothing for a date
// whose year that form cannot write (before 0000 or after 9999), which a dictionary leaves out.
std::optional<std::string> logText(const JobValue& value);

// Roughly the memory that `dict` holds: every entry with its key and text, nested dictionaries in
// full (a dictionary shared by two entries counts twice).
std::size_t heldBytes(const JobDictionary& dict);

// The job table's key: the job id and the printer name, kept apart, so that job 1 on "2Office"
// and job 12 on "Office" are two jobs (run together as text, they would share a key).
struct JobKey {
  std::int32_t jobId = 0;
  std::string printer;
  friend bool operator==(const JobKey&, const JobKey&) = default;
};

struct JobKeyHash {
  std::size_t operator()(const JobKey& key) const;
};

}  // namespace qp::agent
