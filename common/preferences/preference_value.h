// One value of a preferences file: a bool, integer, real, string, date, array or dictionary,
// the types a property list keeps. Arrays and dictionaries nest.
//
// The accessors return nullptr when the value holds another type, so a caller that expects a
// string and finds a number treats the value as absent instead of guessing a conversion.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qp {

class PreferenceValue {
 public:
  enum class Type { Bool, Integer, Real, String, Date, Array, Dictionary };
  using Array = std::vector<PreferenceValue>;
  using Dictionary = std::map<std::string, PreferenceValue, std::less<>>;
  // Whole seconds: the XML form keeps no fraction.
  using Date = std::chrono::sys_seconds;

  PreferenceValue() : PreferenceValue(false) {}
  PreferenceValue(bool value) : value_(value) {}
  template <std::integral T>
  requires(!std::same_as<T, bool>) PreferenceValue(T value)
      : value_(static_cast<std::int64_t>(value)) {}
  PreferenceValue(double value) : value_(value) {}
  PreferenceValue(std::string value) : value_(std::move(value)) {}
  PreferenceValue(std::string_view value) : value_(std::string(value)) {}
  // Without this a string literal would pick the bool constructor.
  PreferenceValue(const char* value) : value_(std::string(value)) {}
  PreferenceValue(Date value) : value_(value) {}
  PreferenceValue(Array value) : value_(std::move(value)) {}
  PreferenceValue(Dictionary value) : value_(std::move(value)) {}

  Type type() const { return static_cast<Type>(value_.index()); }

  const bool* asBool() const { return std::get_if<bool>(&value_); }
  const std::int64_t* asInteger() const { return std::get_if<std::int64_t>(&value_); }
  const double* asReal() const { return std::get_if<double>(&value_); }
  const std::string* asString() const { return std::get_if<std::string>(&value_); }
  const Date* asDate() const { return std::get_if<Date>(&value_); }
  const Array* asArray() const { return std::get_if<Array>(&value_); }
  const Dictionary* asDictionary() const { return std::get_if<Dictionary>(&value_); }
  Array* asArray() { return std::get_if<Array>(&value_); }
  Dictionary* asDictionary() { return std::get_if<Dictionary>(&value_); }

  friend bool operator==(const PreferenceValue&, const PreferenceValue&) = default;

 private:
  // The order of the alternatives is the order of Type.
  std::variant<bool, std::int64_t, double, std::string, Date, Array, Dictionary> value_;
};

}  // namespace qp
