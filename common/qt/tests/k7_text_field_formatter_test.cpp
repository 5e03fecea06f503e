/*
 * Checks the length limit through a real line edit, because the validator only answers and the
 * edit does the refusing. Field joins the two and offers typing, one key at a time, and pasting,
 * which reaches the validator as a single edit. The last test calls the value conversion directly,
 * without a field.
 */
#include "common/qt/k7_text_field_formatter.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>

namespace {

// A line edit with the formatter attached, as the dialogs use it.
struct Field {
  Field() {
    edit.setValidator(&formatter);
    edit.show();
  }
  void type(QChar c) { QTest::keyClick(&edit, c.toLatin1()); }
  void paste(const QString& text) {
    QApplication::clipboard()->setText(text);
    edit.paste();
  }
  // Declared before the edit, so it outlives the edit that uses it.
  K7TextFieldFormatter100 formatter;
  QLineEdit edit;
};

TEST(K7TextFieldFormatterTest, FullFieldRefusesTypingButAcceptsDeletion) {
  Field f;
  f.paste(QString(100, 'a'));
  ASSERT_EQ(f.edit.text().size(), 100);
  // The 101st character is refused, while a deletion leaves 99 and passes.
  f.type('b');
  EXPECT_EQ(f.edit.text(), QString(100, 'a'));
  QTest::keyClick(&f.edit, Qt::Key_Backspace);
  EXPECT_EQ(f.edit.text().size(), 99);
}

TEST(K7TextFieldFormatterTest, PasteIsAcceptedOrRefusedWhole) {
  struct Case {
    QString existing;
    QString pasted;
    bool accepted;
  };
  // The limit applies to the resulting text, not to the paste: 60 plus 41 makes 101 and is
  // refused, 60 plus 40 just fits.
  const std::vector<Case> cases = {
      {"", QString(150, 'x'), false},  // never cut down to 100
      {"", QString(100, 'x'), true},
      {QString(60, 'y'), QString(41, 'x'), false},
      {QString(60, 'y'), QString(40, 'x'), true},
      // Characters outside the basic plane count as two units: 50 of them fill the field.
      {"", QString::fromUtf8("\xF0\x9F\x98\x80").repeated(51), false},
      {"", QString::fromUtf8("\xF0\x9F\x98\x80").repeated(50), true},
  };
  for (const Case& c : cases) {
    Field f;
    f.paste(c.existing);
    f.paste(c.pasted);
    EXPECT_EQ(f.edit.text(), c.accepted ? c.existing + c.pasted : c.existing)
        << c.existing.size() << " + " << c.pasted.size();
  }
}

TEST(K7TextFieldFormatterTest, MaximumLengthCanBeChanged) {
  Field f;
  EXPECT_EQ(f.formatter.maximumLength(), 100);
  f.formatter.setMaximumLength(10);
  // Eleven letters are typed; the last, k, would exceed the limit of 10 and is dropped.
  for (char c : std::string("abcdefghijk")) f.type(QChar(c));
  EXPECT_EQ(f.edit.text(), "abcdefghij");
}

TEST(K7TextFieldFormatterTest, OnlyTextValuesAreShown) {
  EXPECT_EQ(K7TextFieldFormatter100::stringForObjectValue(QVariant(QString("abc"))), "abc");
  // A number is not converted to its digits, and an invalid variant gives empty text too.
  EXPECT_EQ(K7TextFieldFormatter100::stringForObjectValue(QVariant(42)), "");
  EXPECT_EQ(K7TextFieldFormatter100::stringForObjectValue(QVariant()), "");
}

}  // namespace
