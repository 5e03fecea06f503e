// Test fixtures: keyed archives written with libplist, object by object, so that tests can build
// both the archives a filter sends and graphs that no honest writer would produce (cycles,
// references out of range, classes the reader refuses).
#pragma once

#include <plist/plist.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qp::archive::testing {

class ArchiveWriter {
 public:
  using Uid = std::uint64_t;

  ArchiveWriter();
  ~ArchiveWriter();
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  // Plain objects of the object table.
  Uid text(const std::string& s);
  Uid integer(std::uint64_t n);
  Uid real(double d);
  Uid boolean(bool b);
  Uid data(const std::string& bytes);
  Uid rawArray(const std::vector<Uid>& items);  // a property-list array, not an archived one

  // Archived instances of a class (its description is added once per name).
  Uid classDescription(const std::string& name);
  Uid dictionary(const std::vector<std::pair<Uid, Uid>>& entries, bool isMutable = false);
  Uid mutableText(const std::string& s);
  Uid date(double secondsSince2001);
  Uid instance(const std::string& className);  // a bare instance of any class

  // A slot to fill later, for graphs that refer back to themselves.
  Uid reserve();
  void fillDictionary(Uid slot, const std::vector<std::pair<Uid, Uid>>& entries);

  // The archive as binary property-list bytes, with `root` as its root object.
  std::vector<std::uint8_t> finish(Uid root);

  // A job archive: a root dictionary holding `jobFields` (texts and integers) under "jobDict".
  static std::vector<std::uint8_t> job(
      const std::vector<std::pair<std::string, std::string>>& texts,
      const std::vector<std::pair<std::string, std::int64_t>>& numbers);

 private:
  Uid add(plist_t item);
  plist_t instanceOf(const std::string& className);
  plist_t dictionaryInstance(const std::vector<std::pair<Uid, Uid>>& entries, bool isMutable);

  plist_t objects_;
  std::vector<std::pair<std::string, Uid>> classes_;
};

}  // namespace qp::archive::testing
