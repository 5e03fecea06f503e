/*
 * Splits a chosen printer's settings between two steps of one print. Page layout and page range
 * shape the PDF while it is being painted; copies, collation, colour and sides apply only when the
 * finished file is handed on. Painting on the spool printer must therefore have ended before the
 * file is sent.
 */
#include "manager/app/ui/print_hand_off.h"

#include <cups/cups.h>

#include <QFile>
#include <QPrinter>
#include <string>
#include <vector>

namespace qp::manager {

std::unique_ptr<QPrinter> spoolPrinterFor(const QPrinter& chosen, const QString& file) {
  auto spool = std::make_unique<QPrinter>(QPrinter::HighResolution);
  spool->setOutputFormat(QPrinter::PdfFormat);
  spool->setOutputFileName(file);
  spool->setPageLayout(chosen.pageLayout());
  spool->setPrintRange(chosen.printRange());
  // The range is applied only here: the hand-off passes no page option, because selecting pages 3
  // to 5 again from a three-page file would leave just one.
  spool->setPageRanges(chosen.pageRanges());
  return spool;
}

QString sendPdfToPrinter(const QString& file, const QPrinter& chosen, const QString& title) {
  if (chosen.outputFormat() == QPrinter::PdfFormat) {
    const QString target = chosen.outputFileName();
    if (target.isEmpty()) return "no file to print to was chosen";
    // QFile::copy refuses to overwrite, so an existing target has to go first; if it cannot be
    // removed, the copy fails and that is reported.
    QFile::remove(target);
    if (!QFile::copy(file, target)) return "\u201c" + target + "\u201d could not be written";
    return QString();
  }
  const std::string printer = chosen.printerName().toStdString();
  if (printer.empty()) return "no printer was chosen";
  std::vector<std::pair<std::string, std::string>> chosenOptions = {
      {"copies", std::to_string(std::max(chosen.copyCount(), 1))},
      {"collate", chosen.collateCopies() ? "true" : "false"},
      {"print-color-mode", chosen.colorMode() == QPrinter::GrayScale ? "monochrome" : "color"},
  };
  switch (chosen.duplex()) {
    case QPrinter::DuplexNone:
      chosenOptions.emplace_back("sides", "one-sided");
      break;
    case QPrinter::DuplexLongSide:
      chosenOptions.emplace_back("sides", "two-sided-long-edge");
      break;
    case QPrinter::DuplexShortSide:
      chosenOptions.emplace_back("sides", "two-sided-short-edge");
      break;
    case QPrinter::DuplexAuto:
      break;  // the printer's own default
  }
  // cupsAddOption may reallocate the array and returns the new count, so both carry over from call
  // to call, starting empty.
  cups_option_t* options = nullptr;
  int count = 0;
  for (const auto& [name, value] : chosenOptions)
    count = cupsAddOption(name.c_str(), value.c_str(), count, &options);
  const int job = cupsPrintFile(printer.c_str(), file.toLocal8Bit().constData(),
                                title.toUtf8().constData(), count, options);
  // Freed before the result is checked, so success and refusal both release the options.
  cupsFreeOptions(count, options);
  if (job == 0)
    return QString("the printer \u201c%1\u201d refused the job: %2")
        .arg(chosen.printerName(), QString::fromUtf8(cupsLastErrorString()));
  return QString();
}

}  // namespace qp::manager
