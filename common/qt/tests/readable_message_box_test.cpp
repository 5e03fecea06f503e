/*
 * Shows two critical message boxes with the same short message and long informative text, one
 * passed through makeReadable and one left as Qt lays it out, and compares how many lines that
 * text wraps to.
 */
#include "common/qt/readable_message_box.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>

namespace qp {
namespace {

const char* kInformative =
    "The billing id you are trying to use does not match an id that was entered using the "
    "quirePad manager.";

// The lines the informative text takes as the shown box lays it out.
int informativeLines(QMessageBox& box) {
  for (QLabel* label : box.findChildren<QLabel*>()) {
    if (label->text() != kInformative) continue;
    // The rectangle has the label's width and far more height than the text needs, so the width
    // alone decides where words wrap.
    const QRect text = label->fontMetrics().boundingRect(QRect(0, 0, label->width(), 10000),
                                                         Qt::TextWordWrap, label->text());
    return text.height() / label->fontMetrics().lineSpacing();
  }
  // No label holds the text; the 0 then fails the plain box's check for at least 4 lines.
  return 0;
}

TEST(ReadableMessageBoxTest, ShortMessagesKeepLongTextsAndTitlesReadable) {
  for (const char* title : {"", "quirePad Manager"}) {
    SCOPED_TRACE(title);
    QMessageBox plain(QMessageBox::Critical, title, "INVALID BILLING ID");
    QMessageBox readable(QMessageBox::Critical, title, "INVALID BILLING ID");
    for (QMessageBox* box : {&plain, &readable}) box->setInformativeText(kInformative);
    makeReadable(readable);
    plain.show();
    readable.show();
    // Both boxes must be laid out before their label widths mean anything.
    QApplication::processEvents();
    EXPECT_GE(informativeLines(plain), 4) << "the fault this mends is not reproduced";
    EXPECT_LE(informativeLines(readable), 2);
    QFont titleFont = QApplication::font("QMdiSubWindowTitleBar");
    titleFont.setBold(true);
    EXPECT_GE(readable.width(), QFontMetrics(titleFont).horizontalAdvance(title) + 150);
  }
}

}  // namespace
}  // namespace qp
