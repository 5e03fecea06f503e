/*
 * Accepts or refuses a whole text by its length, and shows values other than strings as empty.
 */
#include "common/qt/k7_text_field_formatter.h"

QValidator::State K7TextFieldFormatter100::validate(QString& input, int& /*pos*/) const {
  return input.size() <= maxLength_ ? Acceptable : Invalid;
}

QString K7TextFieldFormatter100::stringForObjectValue(const QVariant& value) {
  return value.typeId() == QMetaType::QString ? value.toString() : QString();
}
