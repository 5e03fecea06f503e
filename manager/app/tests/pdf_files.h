// Test support: small PDF files written and read with qpdf, whose pages each draw their own name.
#pragma once

#include <qpdf/qpdf-c.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace qp::manager::testing {

// The name goes into a PDF literal string unescaped, so it must hold no backslash or unbalanced
// parenthesis. Tests compare this exact text with what readPdf returns for a page.
inline std::string pageDrawing(const std::string& name) {
  return "BT /F1 12 Tf 72 720 Td (" + name + ") Tj ET";
}

// A PDF titled `title` with a page for each name.
inline void writePdf(const std::filesystem::path& file, const std::string& title,
                     const std::vector<std::string>& pageNames) {
  qpdf_data pdf = qpdf_init();
  qpdf_empty_pdf(pdf);
  qpdf_set_info_key(pdf, "/Title", title.c_str());
  // Made indirect so that the pages refer to one shared font object instead of each holding a
  // copy.
  const qpdf_oh font = qpdf_make_indirect_object(
      pdf, qpdf_oh_parse(pdf, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
  for (const std::string& name : pageNames) {
    const qpdf_oh page = qpdf_oh_parse(
        pdf, "<< /Type /Page /MediaBox [0 0 595 842] /Resources << /Font << >> >> >>");
    // The handle from the nested lookup refers to the dictionary inside the page, so this changes
    // the page itself.
    qpdf_oh_replace_key(
        pdf, qpdf_oh_get_key(pdf, qpdf_oh_get_key(pdf, page, "/Resources"), "/Font"), "/F1", font);
    const qpdf_oh contents = qpdf_oh_new_stream(pdf);
    const std::string drawing = pageDrawing(name);
    // The two nulls are the filter and its parameters: the drawing is stored as plain, unfiltered
    // bytes.
    qpdf_oh_replace_stream_data(pdf, contents,
                                reinterpret_cast<const unsigned char*>(drawing.data()),
                                drawing.size(), qpdf_oh_new_null(pdf), qpdf_oh_new_null(pdf));
    qpdf_oh_replace_key(pdf, page, "/Contents", contents);
    // QPDF_FALSE adds the page at the end, which keeps the order of pageNames.
    qpdf_add_page(pdf, pdf, qpdf_make_indirect_object(pdf, page), QPDF_FALSE);
  }
  qpdf_init_write(pdf, file.c_str());
  qpdf_write(pdf);
  qpdf_cleanup(&pdf);
}

struct PdfContents {
  std::vector<std::string> pages;  // each page's drawing, in order
  std::string title;
};
inline PdfContents readPdf(const std::filesystem::path& file) {
  qpdf_data pdf = qpdf_init();
  PdfContents read;
  qpdf_read(pdf, file.c_str(), nullptr);
  const int pages = qpdf_get_num_pages(pdf);
  for (int page = 0; page < pages; ++page) {
    unsigned char* data = nullptr;
    std::size_t length = 0;
    // qpdf allocates this buffer with malloc and hands it over, so it is copied by length and then
    // freed here.
    qpdf_oh_get_page_content_data(pdf, qpdf_get_page_n(pdf, static_cast<std::size_t>(page)), &data,
                                  &length);
    read.pages.emplace_back(reinterpret_cast<const char*>(data), length);
    std::free(data);
  }
  // A file without a title gives null, which leaves the title empty. The text belongs to qpdf, so
  // it is copied before the cleanup.
  if (const char* title = qpdf_get_info_key(pdf, "/Title")) read.title = title;
  qpdf_cleanup(&pdf);
  return read;
}

}  // namespace qp::manager::testing
