// The notice to a progress window of the same maker, should one be open, to
// step back before the settings window shows a message.
#pragma once

#include <QWidget>

namespace qx::admin {

inline constexpr char kProgressWindowClass[] = "TProgressFormG4";
inline constexpr char kInactivateMessage[] = "QX_INACTIVATE_PROGRESSAPP";

// On X11: sends the client message QX_INACTIVATE_PROGRESSAPP, carrying the
// window id of `own`, to the first top-level window whose class or title is
// TProgressFormG4. Returns whether one was found. Elsewhere does nothing.
bool InactivateProgressApp(const QWidget* own);

}  // namespace qx::admin
