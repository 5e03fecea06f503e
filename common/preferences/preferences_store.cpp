/*
 * Answers reads from two in-memory dictionaries, one per file, and sends changes to the user's
 * file. Typed reads all go through find(), which settles on one entry before its type is checked,
 * and they return copies that outlive a later reload or write. set() and remove() share
 * updateUserFile(), which refreshes user_ as well; anyUser_ changes only in reload().
 */
#include "common/preferences/preferences_store.h"

#include "common/preferences/property_list.h"

namespace qp {
namespace {

// A null pointer becomes nullopt, so a missing key and a value of another type look the same to
// the caller.
template <typename T>
std::optional<T> copyIf(const T* value) {
  return value ? std::optional<T>(*value) : std::nullopt;
}

}  // namespace

PreferencesStore::PreferencesStore(std::string domain, const Paths& paths)
    : domain_(std::move(domain)), paths_(paths) {
  reload();
}

void PreferencesStore::reload() {
  user_ = readPreferencesFile(paths_.userPreferencesFile(domain_));
  anyUser_ = readPreferencesFile(paths_.anyUserPreferencesFile(domain_));
}

// The pointer leads into user_ or anyUser_ and may dangle once either is replaced, so callers copy
// from it at once.
const PreferenceValue* PreferencesStore::find(std::string_view key) const {
  if (auto it = user_.find(key); it != user_.end()) return &it->second;
  if (auto it = anyUser_.find(key); it != anyUser_.end()) return &it->second;
  return nullptr;
}

std::optional<PreferenceValue> PreferencesStore::value(std::string_view key) const {
  return copyIf(find(key));
}

std::optional<bool> PreferencesStore::boolean(std::string_view key) const {
  const PreferenceValue* found = find(key);
  return copyIf(found ? found->asBool() : nullptr);
}

std::optional<std::int64_t> PreferencesStore::integer(std::string_view key) const {
  const PreferenceValue* found = find(key);
  return copyIf(found ? found->asInteger() : nullptr);
}

std::optional<double> PreferencesStore::real(std::string_view key) const {
  const PreferenceValue* found = find(key);
  return copyIf(found ? found->asReal() : nullptr);
}

// Integers beyond 2^53 may be rounded: 9007199254740993 comes back as 9007199254740992.
std::optional<double> PreferencesStore::number(std::string_view key) const {
  const PreferenceValue* found = find(key);
  if (!found) return std::nullopt;
  if (const std::int64_t* integer = found->asInteger()) return static_cast<double>(*integer);
  return copyIf(found->asReal());
}

std::optional<std::string> PreferencesStore::string(std::string_view key) const {
  const PreferenceValue* found = find(key);
  return copyIf(found ? found->asString() : nullptr);
}

std::optional<PreferenceValue::Date> PreferencesStore::date(std::string_view key) const {
  const PreferenceValue* found = find(key);
  return copyIf(found ? found->asDate() : nullptr);
}

std::optional<PreferenceValue::Array> PreferencesStore::array(std::string_view key) const {
  const PreferenceValue* found = find(key);
  return copyIf(found ? found->asArray() : nullptr);
}

std::optional<PreferenceValue::Dictionary> PreferencesStore::dictionary(
    std::string_view key) const {
  const PreferenceValue* found = find(key);
  return copyIf(found ? found->asDictionary() : nullptr);
}

bool PreferencesStore::set(std::string_view key, PreferenceValue value, std::string* error) {
  return updateUserFile(key, std::move(value), error);
}

// An any-user value can show through afterwards: with "mine" over "central", removing the key
// makes the next read give "central".
bool PreferencesStore::remove(std::string_view key, std::string* error) {
  return updateUserFile(key, std::nullopt, error);
}

// A `value` of nullopt means remove the key.
bool PreferencesStore::updateUserFile(std::string_view key, std::optional<PreferenceValue> value,
                                      std::string* error) {
  const std::filesystem::path file = paths_.userPreferencesFile(domain_);
  PreferenceValue::Dictionary values = readPreferencesFile(file);
  if (value) {
    values.insert_or_assign(std::string(key), std::move(*value));
  } else if (auto it = values.find(key); it != values.end()) {
    values.erase(it);
  } else {
    // The fresh read is still adopted, so other processes' changes to the user's file become
    // visible here too.
    user_ = std::move(values);  // nothing to remove: the file stays as it is
    return true;
  }
  // user_ is assigned only after the write succeeds, so a failed write leaves reads answering as
  // before.
  if (!writePreferencesFile(file, values, 0600, error)) return false;
  user_ = std::move(values);
  return true;
}

}  // namespace qp
