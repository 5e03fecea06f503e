#include "agent/archive/keyed_archive.h"

#include <optional>
#include <string_view>
#include <vector>

#include "agent/archive/binary_plist.h"

namespace qp::archive {
namespace {

using Kind = BinaryPlist::Kind;
using Object = BinaryPlist::Object;

[[noreturn]] void fail(const std::string& what) {
  throw FormatError(what);
}

// A class name from the archive as it may appear in the system log.
std::string printable(std::string_view text) {
  std::string out;
  for (char c : text) out += (c >= 0x20 && c < 0x7F) ? c : '?';
  return out;
}

// An archived object or class description carries a handful of fields; more is not an archive
// of ours, and refusing it keeps field look-ups cheap however often an object is shared.
constexpr std::size_t kMaxFields = 16;

class Decoder {
 public:
  Decoder(const BinaryPlist& plist, const DecodeLimits& limits) : plist_(plist), limits_(limits) {}

  Dictionary decodeRoot() {
    const Object top = plist_.object(plist_.topObject());
    if (top.kind != Kind::Dict) fail("archive is not a dictionary");
    const auto objects = field(top, "$objects");
    const auto topRefs = field(top, "$top");
    if (!objects || !topRefs) fail("archive lacks its object table");
    objects_ = plist_.object(*objects);
    const Object topDict = plist_.object(*topRefs);
    if (objects_.kind != Kind::Array || topDict.kind != Kind::Dict)
      fail("archive lacks its object table");
    onPath_.assign(objects_.count, false);
    const auto root = field(topDict, "root");
    if (!root) fail("archive has no root object");
    Value value = decode(uidAt(*root), 0);
    if (!value.isDictionary()) fail("root object is not a dictionary");
    return std::move(value).takeDictionary();
  }

 private:
  // The plist object that `name` maps to in `dict`.
  std::optional<std::size_t> field(const Object& dict, std::string_view name) const {
    for (std::size_t i = 0; i < dict.count; ++i) {
      if (plist_.textEquals(plist_.object(plist_.key(dict, i)), name)) return plist_.value(dict, i);
    }
    return std::nullopt;
  }

  std::uint64_t uidAt(std::size_t index) const {
    const Object o = plist_.object(index);
    if (o.kind != Kind::Uid) fail("expected an object reference");
    return o.uid;
  }

  Value decode(std::uint64_t uid, std::size_t depth) {
    if (depth > limits_.maxDepth) fail("objects nested too deeply");
    if (++values_ > limits_.maxValues) fail("too many objects");
    if (uid == 0) fail("nil value");  // entry 0 of the object table stands for nil
    if (uid >= objects_.count) fail("object reference out of range");
    const auto slot = static_cast<std::size_t>(uid);
    if (onPath_[slot]) fail("objects refer to themselves in a cycle");

    const Object o = plist_.object(plist_.ref(objects_, slot));
    switch (o.kind) {
      case Kind::Text:
        return text(o);
      case Kind::Integer:
        return o.integer;
      case Kind::Real:
        return o.real;
      case Kind::Bool:
        return o.boolean;
      case Kind::DateTime:
        return date(o.real);
      case Kind::Dict:
        break;
      default:
        fail("object of a kind that is not allowed");
    }
    onPath_[slot] = true;
    Value v = decodeInstance(o, depth);
    onPath_[slot] = false;
    return v;
  }

  // Dates beyond ten thousand years either way are refused, so that the agent can keep every
  // admitted date to the microsecond in 64 bits.
  static Value date(double secondsSince2001) {
    constexpr double kLimit = Date::kMaxSecondsFrom2001;
    if (!(secondsSince2001 >= -kLimit && secondsSince2001 <= kLimit)) fail("date out of range");
    return Date{secondsSince2001};
  }

  Value text(const Object& o) {
    // Charged before decoding so that the work, not only the result, stays within the budget: as
    // the most it can take in UTF-8, three bytes for each UTF-16 code unit.
    textBytes_ += o.utf16 ? 3 * o.count : o.count;
    if (textBytes_ > limits_.maxTextBytes) fail("too much text");
    return plist_.text(o);
  }

  // The text object naming the class of `instance`, compared in place rather than copied out.
  Object className(const Object& instance) {
    const auto cls = field(instance, "$class");
    if (!cls) fail("object without a class");
    const std::uint64_t uid = uidAt(*cls);
    if (uid == 0 || uid >= objects_.count) fail("object reference out of range");
    const Object description = plist_.object(plist_.ref(objects_, static_cast<std::size_t>(uid)));
    if (description.kind != Kind::Dict || description.count > kMaxFields)
      fail("bad class description");
    const auto name = field(description, "$classname");
    if (!name) fail("bad class description");
    const Object nameText = plist_.object(*name);
    if (nameText.kind != Kind::Text || nameText.count > 64) fail("bad class description");
    return nameText;
  }

  Value decodeInstance(const Object& instance, std::size_t depth) {
    if (instance.count > kMaxFields) fail("object with too many fields");
    const Object cls = className(instance);
    const auto is = [&](std::string_view name) { return plist_.textEquals(cls, name); };
    if (is("NSDictionary") || is("NSMutableDictionary")) return dictionary(instance, depth);
    if (is("NSString") || is("NSMutableString")) {
      const auto s = field(instance, "NS.string");
      if (!s) fail("text object without its text");
      Object o = plist_.object(*s);
      if (o.kind == Kind::Uid) return decode(o.uid, depth + 1);
      if (o.kind != Kind::Text) fail("text object without its text");
      return text(o);
    }
    if (is("NSDate")) {
      const auto t = field(instance, "NS.time");
      if (!t) fail("date object without its time");
      const Object o = plist_.object(*t);
      if (o.kind == Kind::Real) return date(o.real);
      if (o.kind == Kind::Integer) return date(static_cast<double>(o.integer));
      fail("date object without its time");
    }
    fail("class " + printable(plist_.text(cls)) + " is not allowed");
  }

  Value dictionary(const Object& instance, std::size_t depth) {
    const auto keysAt = field(instance, "NS.keys");
    const auto valuesAt = field(instance, "NS.objects");
    if (!keysAt || !valuesAt) fail("dictionary without keys or values");
    const Object keys = plist_.object(*keysAt);
    const Object values = plist_.object(*valuesAt);
    if (keys.kind != Kind::Array || values.kind != Kind::Array || keys.count != values.count)
      fail("dictionary keys and values do not match");
    Dictionary out;
    for (std::size_t i = 0; i < keys.count; ++i) {
      Value key = decode(uidAt(plist_.ref(keys, i)), depth + 1);
      if (!key.isText()) fail("dictionary key is not a text");
      out.insert_or_assign(*key.asText(), decode(uidAt(plist_.ref(values, i)), depth + 1));
    }
    return out;
  }

  const BinaryPlist& plist_;
  const DecodeLimits& limits_;
  Object objects_;
  std::vector<bool> onPath_;  // objects being decoded on the current path, to refuse cycles
  std::size_t values_ = 0;
  std::size_t textBytes_ = 0;
};

}  // namespace

DecodeResult decodeKeyedArchive(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
  DecodeResult result;
  try {
    const BinaryPlist plist(bytes);
    result.root = Decoder(plist, limits).decodeRoot();
  } catch (const FormatError& e) {
    result.error = std::string("bad job archive: ") + e.what();
  }
  return result;
}

DecodeResult decodeJobArchive(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
  DecodeResult result = decodeKeyedArchive(bytes, limits);
  if (!result.ok()) return result;
  const auto job = result.root->find("jobDict");
  if (job == result.root->end() || !job->second.isDictionary()) {
    result.root.reset();
    result.error = "bad job archive: no job dictionary under jobDict";
  }
  return result;
}

}  // namespace qp::archive
