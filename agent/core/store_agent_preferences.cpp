/*
 * Turns stored preference values into typed settings and writes the standing batches back. Each
 * getter asks the store anew and keeps no copy, so a changed store shows at the next call. Batches
 * pass through recordFrom on the way in and dictionaryFrom on the way out, so the two must agree
 * on key spelling and value types.
 */
#include "agent/core/store_agent_preferences.h"

#include <cmath>

namespace qp::agent {

namespace {

// A key that is missing or of the wrong type leaves its field untouched, and the rest of the
// record is still read.
BatchRecord recordFrom(const PreferenceValue::Dictionary& d) {
  auto find = [&](const char* key) -> const PreferenceValue* {
    auto it = d.find(key);
    return it == d.end() ? nullptr : &it->second;
  };
  BatchRecord record;
  if (auto v = find("scope"); v && v->asString()) record.scope = *v->asString();
  if (auto v = find("id"); v && v->asString()) record.id = *v->asString();
  if (auto v = find("expires"); v && v->asDate()) record.expires = *v->asDate();
  if (auto v = find("jobsRemanning")) {
    // Read as an integer: a real count is cut toward zero.
    if (v->asInteger()) record.jobsRemanning = *v->asInteger();
    // NaN and the infinities have no integer value and are skipped; 2.9 gives 2.
    if (v->asReal() && std::isfinite(*v->asReal())) {
      record.jobsRemanning = static_cast<std::int64_t>(std::trunc(*v->asReal()));
    }
  }
  return record;
}

PreferenceValue::Dictionary dictionaryFrom(const BatchRecord& record) {
  PreferenceValue::Dictionary d;
  if (record.scope) d["scope"] = *record.scope;
  if (record.id) d["id"] = *record.id;
  // Rounds down, so an expiry of 12:00:07.9 is kept as 12:00:07 and never moves later.
  if (record.expires) d["expires"] = std::chrono::floor<std::chrono::seconds>(*record.expires);
  if (record.jobsRemanning) d["jobsRemanning"] = *record.jobsRemanning;
  return d;
}

}  // namespace

std::optional<std::string> StoreAgentPreferences::serverName() const {
  return store_.string("serverName");
}

std::optional<std::string> StoreAgentPreferences::serverDomain() const {
  return store_.string("serverDomain");
}

double StoreAgentPreferences::syncDelay() const {
  return store_.number("syncDelay").value_or(0);
}

bool StoreAgentPreferences::hideStatusMenu() const {
  return flag("hideStatusMenu");
}

// An absent key and an empty array both give an empty list, unlike in batch().
std::vector<std::string> StoreAgentPreferences::nonTrackedDevices() const {
  std::vector<std::string> names;
  for (const PreferenceValue& v :
       store_.array("nonTrackedDevices").value_or(PreferenceValue::Array{})) {
    if (v.asString()) names.push_back(*v.asString());
  }
  return names;
}

bool StoreAgentPreferences::invertNonTrackedDevices() const {
  return flag("invertNonTrackedDevices");
}

// Without a stored array the result is nullopt; an array with no dictionaries in it gives an empty
// list.
std::optional<std::vector<BatchRecord>> StoreAgentPreferences::batch() const {
  std::optional<PreferenceValue::Array> array = store_.array("batch");
  if (!array) return std::nullopt;
  std::vector<BatchRecord> records;
  for (const PreferenceValue& v : *array) {
    if (v.asDictionary()) records.push_back(recordFrom(*v.asDictionary()));
  }
  return records;
}

bool StoreAgentPreferences::silentBatch() const {
  return flag("silentBatch");
}
bool StoreAgentPreferences::hideBatchControls() const {
  return flag("hideBatchControls");
}
bool StoreAgentPreferences::billingIDAsPin() const {
  return flag("billingIDAsPin");
}
bool StoreAgentPreferences::idNotNull() const {
  return flag("idNotNull");
}
bool StoreAgentPreferences::idExsists() const {
  return flag("idExsists");
}

// Replaces the whole array, so callers must pass every batch they want kept.
bool StoreAgentPreferences::setBatch(const std::vector<BatchRecord>& batch, std::string* error) {
  PreferenceValue::Array array;
  for (const BatchRecord& record : batch) array.emplace_back(dictionaryFrom(record));
  return store_.set("batch", std::move(array), error);
}

}  // namespace qp::agent
