/*
 * Registers each of the two path messages once, and carries a path as a global atom around a
 * synchronous send.
 */
#include "watch/ignore_messages.h"

#include <limits>

namespace qx {

ml::UINT FileToIgnoreMessage() {
  static const ml::UINT msg = ml::RegisterWindowMessage("FILE_TO_IGNORE");
  return msg;
}

ml::UINT FileToNotIgnoreMessage() {
  static const ml::UINT msg = ml::RegisterWindowMessage("FILE_TO_NOTIGNORE");
  return msg;
}

void SendPathMessage(ml::HWND window, ml::UINT msg, const std::string& path) {
  const ml::ATOM atom = ml::GlobalAddAtom(path);
  if (atom == 0) return;
  ml::SendMessage(window, msg, 0, atom);
  // The send returns only once the window has handled it, so the atom can go right away.
  ml::GlobalDeleteAtom(atom);
}

std::string PathOfMessage(ml::LPARAM lparam) {
  if (lparam == 0) return {};
  // Paths of any length travel whole; none is cut short.
  return ml::GlobalGetAtomName(static_cast<ml::ATOM>(lparam), std::numeric_limits<std::size_t>::max());
}

}  // namespace qx
