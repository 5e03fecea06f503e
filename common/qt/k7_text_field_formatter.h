// The length limit of the agent's and the console's text fields: an edit that would leave more
// than maximumLength() characters (UTF-16 code units, as QString counts them) is refused whole.
// QLineEdit::setMaxLength would cut a long paste short instead of refusing it, which silently
// changes what the user pasted; a validator lets the field reject the edit as one.
#pragma once

#include <QValidator>
#include <QVariant>

class K7TextFieldFormatter100 : public QValidator {
  Q_OBJECT

 public:
  static constexpr int kDefaultMaximumLength = 100;

  explicit K7TextFieldFormatter100(QObject* parent = nullptr) : QValidator(parent) {}

  int maximumLength() const { return maxLength_; }
  void setMaximumLength(int length) { maxLength_ = length; }

  // Texts pass through unchanged; the edited text is never altered.
  State validate(QString& input, int& pos) const override;

  // The text a field shows for a value: the value itself when it is a text, otherwise nothing.
  static QString stringForObjectValue(const QVariant& value);

 private:
  int maxLength_ = kDefaultMaximumLength;
};
