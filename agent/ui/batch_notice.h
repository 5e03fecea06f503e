// The notice that tells the user which billing ID a standing batch charged a job to.
#pragma once

#include <QString>

class QScreen;

namespace qp::agent {

class HUDWindow;

// Text shown in place of the billing ID when IDs are PINs: a PIN never appears on screen.
inline constexpr const char* kHiddenBatchId = "\u2022\u2022\u2022\u2022";

// Creates and shows one notice at the top right of `screen` (the primary screen when nullptr; off
// screen when there is none). With `idIsSecret` the ID is not shown. The notice deletes itself
// when its sequence ends; the returned pointer is only for tests.
HUDWindow* showBatchForID(const QString& billingId, bool idIsSecret, QScreen* screen = nullptr);

}  // namespace qp::agent
