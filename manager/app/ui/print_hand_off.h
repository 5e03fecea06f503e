// Printing through a PDF file: what is printed is first written whole to a PDF file, which then
// goes to the printer chosen in the print dialog in one piece, so a run that fails or is
// cancelled half-way prints nothing.
#pragma once

#include <QString>
#include <memory>

class QPrinter;

namespace qp::manager {

// A printer that writes `file` with the chosen printer's page layout and page range.
std::unique_ptr<QPrinter> spoolPrinterFor(const QPrinter& chosen, const QString& file);

// Hands the whole PDF `file` to the chosen printer: a copy to its output file when the dialog
// chose to print to a PDF file, else a job of the print system with the dialog's copies,
// collation, sides and colour. Empty on success, else the reason.
QString sendPdfToPrinter(const QString& file, const QPrinter& chosen, const QString& title);

}  // namespace qp::manager
