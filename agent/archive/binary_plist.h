// A reader of the binary property-list format ("bplist00") that never trusts its input.
//
// The reader does not build a tree: it checks the header, the trailer and the offset table once,
// then decodes single objects on request. Every offset, length and object reference is checked
// against the buffer before it is used, with overflow-safe arithmetic, so that hostile bytes can
// only ever produce a FormatError. Containers are read one reference at a time, which keeps the
// work of a caller proportional to what it actually visits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qp::archive {

class FormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class BinaryPlist {
 public:
  enum class Kind { Null, Bool, Integer, Real, DateTime, Data, Text, Uid, Array, Set, Dict };

  // One decoded object. Scalars carry their value; containers carry their size and where their
  // references start, to be read with ref(), key() and value().
  struct Object {
    Kind kind = Kind::Null;
    bool boolean = false;
    std::int64_t integer = 0;
    double real = 0;        // Real and Date (seconds since 2001-01-01 UTC)
    std::uint64_t uid = 0;  // Uid
    std::size_t count = 0;  // bytes of Data, code units of Text, entries of a container
    std::size_t start = 0;  // offset of the payload (bytes, code units or references)
    bool utf16 = false;     // Text: UTF-16BE code units instead of ASCII bytes
  };

  // Refuses more objects than this whatever the buffer's size.
  static constexpr std::uint64_t kMaxObjects = 100'000;

  // Checks the header and the trailer; each object's offset is checked when it is read. The bytes
  // must outlive the reader.
  explicit BinaryPlist(std::span<const std::uint8_t> bytes);

  std::size_t objectCount() const { return objectCount_; }
  std::size_t topObject() const { return topObject_; }

  Object object(std::size_t index) const;

  // The i-th reference of an Array or Set, the i-th key or value reference of a Dictionary.
  std::size_t ref(const Object& container, std::size_t i) const;
  std::size_t key(const Object& dictionary, std::size_t i) const;
  std::size_t value(const Object& dictionary, std::size_t i) const;

  // The text of a Text object as UTF-8. ASCII text must be 7-bit and UTF-16 text well formed.
  std::string text(const Object& text) const;
  // Whether a Text object holds exactly `ascii` (7-bit), without decoding it.
  bool textEquals(const Object& text, std::string_view ascii) const;

 private:
  std::uint64_t readUnsigned(std::size_t offset, std::size_t width) const;
  std::size_t checkedOffset(std::size_t index) const;
  std::size_t readRef(std::size_t at) const;

  std::span<const std::uint8_t> bytes_;
  std::size_t offsetWidth_ = 0;
  std::size_t refWidth_ = 0;
  std::size_t objectCount_ = 0;
  std::size_t topObject_ = 0;
  std::size_t offsetTable_ = 0;  // objects live in [8, offsetTable_)
};

}  // namespace qp::archive
