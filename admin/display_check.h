// Qt aborts when it finds no display; the window says why instead.
#pragma once

#include <optional>
#include <string>

namespace qx::admin {

// Empty when the window can be shown: a Qt platform was chosen by
// QT_QPA_PLATFORM, or the X display in DISPLAY accepts a connection.
// Otherwise a sentence for the operator.
std::optional<std::string> MissingDisplay();

}  // namespace qx::admin
