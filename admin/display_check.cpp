/*
 * Decides before Qt starts whether a window can appear, and gives the operator a sentence when it
 * cannot.
 */
#include "admin/display_check.h"

#include <xcb/xcb.h>

#include <cstdlib>

namespace qx::admin {

std::optional<std::string> MissingDisplay() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  // Any chosen platform is left to Qt to judge, and no X connection is tried.
  if (platform && *platform) return std::nullopt;
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    return std::string("No display: DISPLAY is not set. Run it in a desktop session, over ssh -X, "
                       "or with QT_QPA_PLATFORM naming a Qt platform.");
  }
  // With null arguments xcb_connect opens the display named in DISPLAY. The connection only tests
  // reachability and is closed at once.
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  const bool failed = xcb_connection_has_error(connection) != 0;
  xcb_disconnect(connection);
  if (failed) return "No display: the X display " + std::string(display) + " cannot be opened.";
  return std::nullopt;
}

}  // namespace qx::admin
