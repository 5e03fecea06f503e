// The preferences of one domain as a program sees them: the user's own file first, then the
// file written for any user of the machine.
//
//   qp::PreferencesStore prefs(std::string(qp::kAgentDomain));
//   std::optional<std::string> server = prefs.string("serverName");
//   prefs.set("batch", qp::PreferenceValue::Array{});
//
// Reads come from memory, filled at construction and by reload(). A key is looked up in the
// user's file and, only when that file lacks it, in the any-user file; the typed reads then
// treat a value of another type as absent (a user's string does not let a machine-wide bool
// show through). Writes go to the user's file at once. Use one store from one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/paths.h"
#include "common/preferences/preference_value.h"

namespace qp {

class PreferencesStore {
 public:
  explicit PreferencesStore(std::string domain, const Paths& paths = Paths::system());

  const std::string& domain() const { return domain_; }

  // Reads both files again; a missing or damaged file counts as empty.
  void reload();

  std::optional<PreferenceValue> value(std::string_view key) const;
  std::optional<bool> boolean(std::string_view key) const;
  std::optional<std::int64_t> integer(std::string_view key) const;
  std::optional<double> real(std::string_view key) const;
  // An integer or a real, for settings that accept either (a number of seconds).
  std::optional<double> number(std::string_view key) const;
  std::optional<std::string> string(std::string_view key) const;
  std::optional<PreferenceValue::Date> date(std::string_view key) const;
  std::optional<PreferenceValue::Array> array(std::string_view key) const;
  std::optional<PreferenceValue::Dictionary> dictionary(std::string_view key) const;

  // Set or remove a key in the user's file. The file is read again first, so that keys another
  // process wrote since the last reload are kept, and replaced atomically (mode 0600: it is the
  // user's own). On failure nothing changes and `error` says why.
  bool set(std::string_view key, PreferenceValue value, std::string* error = nullptr);
  bool remove(std::string_view key, std::string* error = nullptr);

 private:
  const PreferenceValue* find(std::string_view key) const;
  bool updateUserFile(std::string_view key, std::optional<PreferenceValue> value,
                      std::string* error);

  std::string domain_;
  Paths paths_;
  PreferenceValue::Dictionary user_;
  PreferenceValue::Dictionary anyUser_;
};

}  // namespace qp
