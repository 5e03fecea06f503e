/*
 * Builds keyed archives in memory as one growing table of property-list nodes, in which an
 * object's uid is its index. Callers add leaves first, pass the returned uids to containers, and
 * give the root's uid to finish(), which wraps the table and serializes it. Uids are stored
 * unchecked, so dangling and circular references can be written too. finish() gives the table
 * away, so it comes last and works once per writer.
 */
#include "agent/archive/tests/archive_writer.h"

#include <cstdlib>

namespace qp::archive::testing {

ArchiveWriter::ArchiveWriter() : objects_(plist_new_array()) {
  // Takes index 0, so the first object added gets uid 1, and an entry with uid 0 refers to
  // "$null".
  plist_array_append_item(objects_, plist_new_string("$null"));
}

ArchiveWriter::~ArchiveWriter() {
  if (objects_) plist_free(objects_);
}

// The table takes ownership of the node. Items are appended or replaced in place, so earlier uids
// keep their meaning.
ArchiveWriter::Uid ArchiveWriter::add(plist_t item) {
  plist_array_append_item(objects_, item);
  return plist_array_get_size(objects_) - 1;
}

ArchiveWriter::Uid ArchiveWriter::text(const std::string& s) {
  return add(plist_new_string(s.c_str()));
}
ArchiveWriter::Uid ArchiveWriter::integer(std::uint64_t n) {
  return add(plist_new_uint(n));
}
ArchiveWriter::Uid ArchiveWriter::real(double d) {
  return add(plist_new_real(d));
}
ArchiveWriter::Uid ArchiveWriter::boolean(bool b) {
  return add(plist_new_bool(b));
}
ArchiveWriter::Uid ArchiveWriter::data(const std::string& bytes) {
  return add(plist_new_data(bytes.data(), bytes.size()));
}

ArchiveWriter::Uid ArchiveWriter::rawArray(const std::vector<Uid>& items) {
  plist_t array = plist_new_array();
  for (Uid u : items) plist_array_append_item(array, plist_new_uid(u));
  return add(array);
}

// Searches the names described so far, so instances of one class share a description. The class
// list holds just the name and NSObject: NSMutableDictionary does not list NSDictionary.
ArchiveWriter::Uid ArchiveWriter::classDescription(const std::string& name) {
  for (const auto& [known, uid] : classes_)
    if (known == name) return uid;
  plist_t description = plist_new_dict();
  plist_dict_set_item(description, "$classname", plist_new_string(name.c_str()));
  plist_t supers = plist_new_array();
  plist_array_append_item(supers, plist_new_string(name.c_str()));
  plist_array_append_item(supers, plist_new_string("NSObject"));
  plist_dict_set_item(description, "$classes", supers);
  const Uid uid = add(description);
  classes_.emplace_back(name, uid);
  return uid;
}

// May append a class description to the table, but the returned node is not in it yet: the caller
// must add it or put it in a slot.
plist_t ArchiveWriter::instanceOf(const std::string& className) {
  const Uid cls = classDescription(className);
  plist_t object = plist_new_dict();
  plist_dict_set_item(object, "$class", plist_new_uid(cls));
  return object;
}

ArchiveWriter::Uid ArchiveWriter::instance(const std::string& className) {
  return add(instanceOf(className));
}

plist_t ArchiveWriter::dictionaryInstance(const std::vector<std::pair<Uid, Uid>>& entries,
                                          bool isMutable) {
  plist_t object = instanceOf(isMutable ? "NSMutableDictionary" : "NSDictionary");
  // Parallel arrays: key i belongs to value i. Duplicate keys are kept, and no entries give two
  // empty arrays.
  plist_t keys = plist_new_array();
  plist_t values = plist_new_array();
  for (const auto& [k, v] : entries) {
    plist_array_append_item(keys, plist_new_uid(k));
    plist_array_append_item(values, plist_new_uid(v));
  }
  plist_dict_set_item(object, "NS.keys", keys);
  plist_dict_set_item(object, "NS.objects", values);
  return object;
}

ArchiveWriter::Uid ArchiveWriter::dictionary(const std::vector<std::pair<Uid, Uid>>& entries,
                                             bool isMutable) {
  return add(dictionaryInstance(entries, isMutable));
}

ArchiveWriter::Uid ArchiveWriter::mutableText(const std::string& s) {
  plist_t object = instanceOf("NSMutableString");
  plist_dict_set_item(object, "NS.string", plist_new_string(s.c_str()));
  return add(object);
}

ArchiveWriter::Uid ArchiveWriter::date(double secondsSince2001) {
  plist_t object = instanceOf("NSDate");
  plist_dict_set_item(object, "NS.time", plist_new_real(secondsSince2001));
  return add(object);
}

// The placeholder fixes a uid before the contents exist. On a new writer it is 1; with a text
// added as 2, fillDictionary(1, {{2, 1}}) makes the dictionary its own value.
ArchiveWriter::Uid ArchiveWriter::reserve() {
  return add(plist_new_bool(false));
}

void ArchiveWriter::fillDictionary(Uid slot, const std::vector<std::pair<Uid, Uid>>& entries) {
  // Replacing the item frees the placeholder. A class description appended while the dictionary is
  // built does not move the slot.
  plist_array_set_item(objects_, dictionaryInstance(entries, false), static_cast<uint32_t>(slot));
}

std::vector<std::uint8_t> ArchiveWriter::finish(Uid root) {
  plist_t archive = plist_new_dict();
  plist_dict_set_item(archive, "$version", plist_new_uint(100000));
  plist_dict_set_item(archive, "$archiver", plist_new_string("NSKeyedArchiver"));
  plist_t top = plist_new_dict();
  plist_dict_set_item(top, "root", plist_new_uid(root));
  plist_dict_set_item(archive, "$top", top);
  plist_dict_set_item(archive, "$objects", objects_);
  objects_ = nullptr;  // now owned by the archive
  char* bin = nullptr;
  uint32_t length = 0;
  plist_to_bin(archive, &bin, &length);
  std::vector<std::uint8_t> bytes(bin, bin + length);
  plist_to_bin_free(bin);
  plist_free(archive);
  return bytes;
}

std::vector<std::uint8_t> ArchiveWriter::job(
    const std::vector<std::pair<std::string, std::string>>& texts,
    const std::vector<std::pair<std::string, std::int64_t>>& numbers) {
  ArchiveWriter w;
  std::vector<std::pair<Uid, Uid>> fields;
  // With one text pair and no numbers, the pair takes uids 1 and 2, the class description 3, the
  // job dictionary 4, "jobDict" 5 and the root 6. Argument evaluation order is unspecified, so the
  // value may get the lower uid; the dictionary links them correctly either way.
  for (const auto& [k, v] : texts) fields.emplace_back(w.text(k), w.text(v));
  for (const auto& [k, v] : numbers)
    fields.emplace_back(w.text(k), w.integer(static_cast<std::uint64_t>(v)));
  const Uid job = w.dictionary(fields, true);
  const Uid root = w.dictionary({{w.text("jobDict"), job}}, true);
  return w.finish(root);
}

}  // namespace qp::archive::testing
