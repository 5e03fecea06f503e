#include "manager/app/logic/pdf_join.h"

#include <qpdf/qpdf-c.h>

#include <algorithm>
#include <memory>

namespace qp::manager {
namespace {

// A document of qpdf's C interface (its C++ headers do not build with every compiler we use),
// freed at the end of its scope; errors are kept for the caller, not printed.
class PdfDocument {
 public:
  PdfDocument() : data_(qpdf_init()) {
    qpdf_silence_errors(data_);
    qpdf_set_suppress_warnings(data_, QPDF_TRUE);
  }
  ~PdfDocument() { qpdf_cleanup(&data_); }
  PdfDocument(const PdfDocument&) = delete;
  PdfDocument& operator=(const PdfDocument&) = delete;

  qpdf_data get() const { return data_; }
  bool read(const std::filesystem::path& file) {
    return (qpdf_read(data_, file.c_str(), nullptr) & QPDF_ERRORS) == 0 && !qpdf_has_error(data_);
  }
  // The last error's text.
  std::string error() const {
    const qpdf_error error = qpdf_get_error(data_);
    return error ? qpdf_get_error_full_text(data_, error) : "an unknown error";
  }

 private:
  qpdf_data data_;
};

// The texts of the document information (title, creator, dates) of `source`, put in `target`.
void copyInformation(const PdfDocument& source, const PdfDocument& target) {
  const qpdf_data from = source.get(), to = target.get();
  const qpdf_oh information = qpdf_oh_get_key(from, qpdf_get_trailer(from), "/Info");
  if (!qpdf_oh_is_dictionary(from, information)) return;
  const qpdf_oh copy = qpdf_oh_new_dictionary(to);
  qpdf_oh_begin_dict_key_iter(from, information);
  while (qpdf_oh_dict_more_keys(from)) {
    const std::string key = qpdf_oh_dict_next_key(from);
    const qpdf_oh value = qpdf_oh_get_key(from, information, key.c_str());
    if (!qpdf_oh_is_string(from, value)) continue;
    std::size_t length = 0;  // a text may hold NUL bytes (UTF-16)
    const char* bytes = qpdf_oh_get_binary_string_value(from, value, &length);
    qpdf_oh_replace_key(to, copy, key.c_str(), qpdf_oh_new_binary_string(to, bytes, length));
  }
  qpdf_oh_replace_key(to, qpdf_get_trailer(to), "/Info", qpdf_make_indirect_object(to, copy));
}

std::string notJoined(const std::string& reason) {
  return "its parts could not be joined into one PDF file (" + reason + ")";
}

}  // namespace

std::string joinPdfFiles(const std::vector<std::filesystem::path>& parts,
                         const std::filesystem::path& target,
                         const std::vector<PdfPageRange>& ranges) {
  auto wanted = [&](int page) {
    return ranges.empty() || std::any_of(ranges.begin(), ranges.end(), [page](const auto& range) {
             return range.first <= page && page <= range.second;
           });
  };
  PdfDocument joined;
  qpdf_empty_pdf(joined.get());
  // Pages copied from a part keep reading their content from it until the file is written.
  std::vector<std::unique_ptr<PdfDocument>> sources;
  int number = 0;
  int kept = 0;
  for (const std::filesystem::path& part : parts) {
    sources.push_back(std::make_unique<PdfDocument>());
    PdfDocument& source = *sources.back();
    if (!source.read(part)) return notJoined(source.error());
    if (sources.size() == 1) copyInformation(source, joined);
    qpdf_push_inherited_attributes_to_page(source.get());
    const int pages = qpdf_get_num_pages(source.get());
    if (pages < 0 || qpdf_has_error(source.get())) return notJoined(source.error());
    for (int page = 0; page < pages; ++page) {
      if (!wanted(++number)) continue;
      const qpdf_oh handle = qpdf_get_page_n(source.get(), static_cast<std::size_t>(page));
      if (qpdf_add_page(joined.get(), source.get(), handle, QPDF_FALSE) & QPDF_ERRORS)
        return notJoined(joined.error());
      ++kept;
    }
  }
  if (kept == 0) return "none of the chosen pages is in the summary";
  if ((qpdf_init_write(joined.get(), target.c_str()) & QPDF_ERRORS) ||
      (qpdf_write(joined.get()) & QPDF_ERRORS))
    return notJoined(joined.error());
  return "";
}

std::optional<int> pdfPageCount(const std::filesystem::path& file) {
  PdfDocument pdf;
  if (!pdf.read(file)) return std::nullopt;
  const int pages = qpdf_get_num_pages(pdf.get());
  if (pages < 0 || qpdf_has_error(pdf.get())) return std::nullopt;
  return pages;
}

}  // namespace qp::manager
