/*
 * Keeps an ordered list of toolbar items valid while it is edited, and converts it with its two
 * modes to and from a preference dictionary. Insertion and loading share one admission test, so a
 * stored list is rebuilt item by item under the rule that governs the user's own additions.
 * Loading starts from a default configuration and overwrites what could be read, so the item list
 * and the two modes fall back independently of each other.
 */
#include "manager/app/logic/toolbar_configuration.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

namespace qp::manager {
namespace {

// These keys are part of the stored format; after renaming one, values saved under the old key
// read as defaults.
constexpr std::string_view kItems = "items";
constexpr std::string_view kDisplayMode = "displayMode";
constexpr std::string_view kSizeMode = "sizeMode";

template <typename Mode>
struct ModeName {
  Mode mode;
  std::string_view name;
};

// The first entry doubles as the fallback of nameOf and modeAt, so Default has to stay in front.
constexpr std::array<ModeName<DisplayMode>, 4> kDisplayModes = {{
    {DisplayMode::Default, "default"},
    {DisplayMode::IconAndLabel, "iconAndLabel"},
    {DisplayMode::IconOnly, "iconOnly"},
    {DisplayMode::LabelOnly, "labelOnly"},
}};

constexpr std::array<ModeName<SizeMode>, 3> kSizeModes = {{
    {SizeMode::Default, "default"},
    {SizeMode::Regular, "regular"},
    {SizeMode::Small, "small"},
}};

template <typename Mode, std::size_t N>
std::string_view nameOf(const std::array<ModeName<Mode>, N>& names, Mode mode) {
  for (const auto& entry : names)
    if (entry.mode == mode) return entry.name;
  return names.front().name;
}

template <typename Mode, std::size_t N>
Mode modeAt(const PreferenceValue::Dictionary& dictionary, std::string_view key,
            const std::array<ModeName<Mode>, N>& names) {
  const auto found = dictionary.find(key);
  // A missing key and a value that is not a string both end here, which lets the loop below
  // dereference the string.
  if (found == dictionary.end() || !found->second.asString()) return names.front().mode;
  for (const auto& entry : names)
    if (entry.name == *found->second.asString()) return entry.mode;
  return names.front().mode;
}

// Allowed, and not among `items` yet unless it repeats.
bool mayJoin(const std::vector<ToolbarItem>& items, ToolbarItem item) {
  const auto allowed = allowedToolbarItems();
  if (std::find(allowed.begin(), allowed.end(), item) == allowed.end()) return false;
  return isRepeatableToolbarItem(item) ||
         std::find(items.begin(), items.end(), item) == items.end();
}

// The stored items, or nothing when any of them is damaged: a list with a hole in it would not
// be the arrangement the user made.
std::optional<std::vector<ToolbarItem>> storedItems(const PreferenceValue::Dictionary& dictionary) {
  const auto found = dictionary.find(kItems);
  if (found == dictionary.end() || !found->second.asArray()) return std::nullopt;
  std::vector<ToolbarItem> items;
  for (const PreferenceValue& value : *found->second.asArray()) {
    const std::string* identifier = value.asString();
    const auto described = identifier ? toolbarItemSpec(*identifier) : std::nullopt;
    // Each item is tested against those gathered so far, so a second Search rejects the whole list
    // while a second Space passes.
    if (!described || !mayJoin(items, described->item)) return std::nullopt;
    items.push_back(described->item);
  }
  // An empty stored array comes back as an empty list, not as nullopt, so a toolbar the user
  // emptied stays empty after loading.
  return items;
}

}  // namespace

bool isRepeatableToolbarItem(ToolbarItem item) {
  return item == ToolbarItem::Space || item == ToolbarItem::FlexibleSpace ||
         item == ToolbarItem::Separator;
}

ToolbarConfiguration::ToolbarConfiguration() {
  restoreDefaultItems();
}

bool ToolbarConfiguration::canAdd(ToolbarItem item) const {
  return mayJoin(items_, item);
}

bool ToolbarConfiguration::insert(ToolbarItem item, std::size_t index) {
  if (!canAdd(item)) return false;
  // Without the clamp an index past the end would form an invalid iterator; index 9 in a list of 3
  // appends.
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(std::min(index, items_.size())), item);
  return true;
}

void ToolbarConfiguration::removeAt(std::size_t index) {
  if (index < items_.size()) items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
}

void ToolbarConfiguration::move(std::size_t from, std::size_t to) {
  if (from >= items_.size() || to >= items_.size()) return;
  const ToolbarItem item = items_[from];
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(from));
  // The target index counts in the list after the erase, so it is the item's final position:
  // moving 0 to 2 in A B C D gives B C A D. The old last index is now the end, which insert
  // accepts.
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(to), item);
}

void ToolbarConfiguration::restoreDefaultItems() {
  const auto defaults = defaultToolbarItems();
  items_.assign(defaults.begin(), defaults.end());
}

PreferenceValue ToolbarConfiguration::toValue() const {
  PreferenceValue::Array identifiers;
  for (ToolbarItem item : items_) identifiers.emplace_back(toolbarIdentifier(item));
  PreferenceValue::Dictionary dictionary;
  dictionary[std::string(kItems)] = std::move(identifiers);
  // Modes are stored by name, so reordering the enumerators leaves saved values readable, while
  // renaming an entry in the table does not.
  dictionary[std::string(kDisplayMode)] = nameOf(kDisplayModes, displayMode);
  dictionary[std::string(kSizeMode)] = nameOf(kSizeModes, sizeMode);
  return dictionary;
}

ToolbarConfiguration ToolbarConfiguration::fromValue(const PreferenceValue& value) {
  ToolbarConfiguration configuration;
  const auto* dictionary = value.asDictionary();
  if (!dictionary) return configuration;
  if (auto items = storedItems(*dictionary)) configuration.items_ = std::move(*items);
  configuration.displayMode = modeAt(*dictionary, kDisplayMode, kDisplayModes);
  configuration.sizeMode = modeAt(*dictionary, kSizeMode, kSizeModes);
  return configuration;
}

}  // namespace qp::manager
