// The two registered messages through which paths enter and leave a
// watcher's ignore list, and how a path travels with them: as a global atom
// in LPARAM, sent synchronously to the watcher's window.
#pragma once

#include <string>

#include "platform/mainloop/mainloop.h"

namespace qx {

ml::UINT FileToIgnoreMessage();     // "FILE_TO_IGNORE"
ml::UINT FileToNotIgnoreMessage();  // "FILE_TO_NOTIGNORE"

// Sends msg for path to window and waits until it has been handled. Nothing
// is sent when no atom can be made for the path.
void SendPathMessage(ml::HWND window, ml::UINT msg, const std::string& path);

// The path a received message carries; empty for LPARAM 0 or an unknown atom.
std::string PathOfMessage(ml::LPARAM lparam);

}  // namespace qx
