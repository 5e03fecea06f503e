/*
 * Keeps the console's settings in a preferences store and converts smart lists to and from
 * property-list values. Reading is lenient: a missing or wrongly typed piece becomes an absent
 * field or is skipped, so one bad entry does not lose the other lists. Writing leaves out optional
 * fields that are absent, so absent and empty text stay distinct through the store. The free
 * functions at the end supply defaults for settings that were not stored.
 */
#include "manager/core/manager_preferences.h"

namespace qp::manager {
namespace {

// Saved settings are found under these names; after a rename, old values would read as absent.
constexpr std::string_view kDbPath = "dbPath";
constexpr std::string_view kSmartListSet = "smartListSet";
constexpr std::string_view kExportDelimiter = "exportDelimiter";

std::optional<std::string> stringAt(const PreferenceValue::Dictionary& dictionary,
                                    std::string_view key) {
  auto found = dictionary.find(key);
  if (found == dictionary.end() || !found->second.asString()) return std::nullopt;
  return *found->second.asString();
}

PreferenceValue criterionToValue(const Criterion& c) {
  PreferenceValue::Dictionary dictionary;
  // Leaves an absent field out instead of writing empty text, which stringAt would read back as
  // present.
  auto put = [&](const char* key, const std::optional<std::string>& value) {
    if (value) dictionary[key] = *value;
  };
  put("field", c.field);
  put("operator", c.op);
  put("value", c.value);
  put("valueModifier", c.valueModifier);
  if (c.date) {
    // The type of the stored value tells the two forms apart: an instant becomes a property-list
    // date, a text stays a string, and criterionFromValue picks the alternative by that type.
    if (const auto* instant = std::get_if<Instant>(&*c.date))
      dictionary["date"] = PreferenceValue::Date(std::chrono::seconds(*instant));
    else
      dictionary["date"] = std::get<std::string>(*c.date);
  }
  return dictionary;
}

Criterion criterionFromValue(const PreferenceValue::Dictionary& dictionary) {
  Criterion c;
  c.field = stringAt(dictionary, "field");
  c.op = stringAt(dictionary, "operator");
  c.value = stringAt(dictionary, "value");
  c.valueModifier = stringAt(dictionary, "valueModifier");
  if (auto found = dictionary.find("date"); found != dictionary.end()) {
    if (const auto* date = found->second.asDate())
      c.date = static_cast<Instant>(date->time_since_epoch().count());
    else if (const auto* text = found->second.asString())
      c.date = *text;
  }
  return c;
}

}  // namespace

PreferenceValue smartListToValue(const SmartList& list) {
  PreferenceValue::Dictionary dictionary;
  if (list.name) dictionary["name"] = *list.name;
  dictionary["type"] = list.type;
  PreferenceValue::Array criteria;
  for (const Criterion& criterion : list.criteria) criteria.push_back(criterionToValue(criterion));
  dictionary["criteria"] = std::move(criteria);
  if (list.isNew) dictionary["new"] = "1";
  return dictionary;
}

std::optional<SmartList> smartListFromValue(const PreferenceValue& value) {
  const auto* dictionary = value.asDictionary();
  if (!dictionary) return std::nullopt;
  SmartList list;
  list.name = stringAt(*dictionary, "name");
  // A missing type becomes empty text, which the translator refuses, so such a list filters
  // nothing.
  list.type = stringAt(*dictionary, "type").value_or("");
  // Only the presence of the key counts, not its value; smartListToValue therefore omits it for
  // lists that are not new.
  list.isNew = dictionary->contains("new");
  if (auto found = dictionary->find("criteria"); found != dictionary->end()) {
    if (const auto* criteria = found->second.asArray()) {
      for (const PreferenceValue& criterion : *criteria)
        if (const auto* fields = criterion.asDictionary())
          list.criteria.push_back(criterionFromValue(*fields));
    }
  }
  return list;
}

std::optional<std::string> StoredManagerPreferences::dbPath() const {
  return store_.string(kDbPath);
}

bool StoredManagerPreferences::setDbPath(const std::string& path) {
  return store_.set(kDbPath, path);
}

std::optional<std::vector<SmartList>> StoredManagerPreferences::smartListSet() const {
  auto stored = store_.array(kSmartListSet);
  // Nothing stored stays distinct from a stored empty array, which loadSmartLists must not replace
  // with the defaults.
  if (!stored) return std::nullopt;
  std::vector<SmartList> lists;
  for (const PreferenceValue& value : *stored)
    if (auto list = smartListFromValue(value)) lists.push_back(std::move(*list));
  return lists;
}

bool StoredManagerPreferences::setSmartListSet(const std::vector<SmartList>& lists) {
  PreferenceValue::Array array;
  for (const SmartList& list : lists) array.push_back(smartListToValue(list));
  return store_.set(kSmartListSet, std::move(array));
}

std::optional<std::string> StoredManagerPreferences::exportDelimiter() const {
  return store_.string(kExportDelimiter);
}

bool StoredManagerPreferences::setExportDelimiter(const std::string& delimiter) {
  return store_.set(kExportDelimiter, delimiter);
}

std::vector<SmartList> loadSmartLists(ManagerPreferences& preferences) {
  if (auto stored = preferences.smartListSet()) return *stored;
  std::vector<SmartList> lists = defaultSmartLists();
  // The defaults are returned whether or not storing them succeeds.
  preferences.setSmartListSet(lists);
  return lists;
}

std::string exportDelimiterOf(const ManagerPreferences& preferences) {
  return preferences.exportDelimiter().value_or(",") == "," ? "," : "\t";
}

}  // namespace qp::manager
