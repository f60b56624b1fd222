/*
 * Finds another application's top-level window on an X11 display and sends it a client message of
 * type kInactivateMessage that carries this window's id. It returns false without sending when the
 * platform is not xcb, no X11 interface is available or no matching window turns up. The search
 * walks the root's children and their children, matching WM_CLASS or WM_NAME against
 * kProgressWindowClass. Every xcb reply is held in a Reply, so it is freed on each return path.
 */
#include "admin/progress_notice.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

namespace qx::admin {
namespace {

// xcb replies are allocated with malloc and must be released with free; the deleter does that.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t InternAtom(xcb_connection_t* c, std::string_view name) {
  const Reply<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, name.size(), name.data()), nullptr), &std::free);
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

std::string_view PropertyText(const xcb_get_property_reply_t* reply) {
  return {static_cast<const char*>(xcb_get_property_value(reply)),
          static_cast<std::size_t>(xcb_get_property_value_length(reply))};
}

// WM_CLASS holds "instance\0class\0"; WM_NAME the title.
bool IsProgressWindow(xcb_connection_t* c, xcb_window_t window) {
  // Either property may match, each split at NUL bytes. Up to 256 32-bit units, 1024 bytes, are
  // read per property.
  for (const xcb_atom_t property : {XCB_ATOM_WM_CLASS, XCB_ATOM_WM_NAME}) {
    const Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_ATOM_STRING, 0, 256), nullptr),
        &std::free);
    if (!reply) continue;
    std::string_view text = PropertyText(reply.get());
    while (!text.empty()) {
      // A piece runs to the next NUL or to the end; e.g. "xterm\0XTerm\0" yields xterm, then
      // XTerm, and then the text is empty.
      const std::size_t end = std::min(text.find('\0'), text.size());
      if (text.substr(0, end) == kProgressWindowClass) return true;
      // Capping at size drops a final piece that has no trailing NUL without going past the end.
      text.remove_prefix(std::min(end + 1, text.size()));
    }
  }
  return false;
}

// A window manager puts each client window into a frame of its own, so the
// top-level windows are the root's children or their children.
std::optional<xcb_window_t> FindProgressWindow(xcb_connection_t* c, xcb_window_t parent, int depth) {
  const Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, parent), nullptr), &std::free);
  if (!tree) return std::nullopt;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  const int count = xcb_query_tree_children_length(tree.get());
  // All children are checked before any is searched, so a shallower match wins over a deeper one.
  for (int i = 0; i < count; ++i) {
    if (IsProgressWindow(c, children[i])) return children[i];
  }
  if (depth == 0) return std::nullopt;
  for (int i = 0; i < count; ++i) {
    if (auto found = FindProgressWindow(c, children[i], depth - 1)) return found;
  }
  return std::nullopt;
}

}  // namespace

bool InactivateProgressApp(const QWidget* own) {
  if (QGuiApplication::platformName() != "xcb") return false;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11) return false;
  xcb_connection_t* c = x11->connection();
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  // Depth 1 covers the root's children and their children.
  const std::optional<xcb_window_t> target = FindProgressWindow(c, root, 1);
  if (!target) return false;
  xcb_client_message_event_t event;
  // Zeroing leaves the sequence and the unused data words at 0.
  std::memset(&event, 0, sizeof event);
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = *target;
  event.type = InternAtom(c, kInactivateMessage);
  // Carries the id of the top-level window that holds own.
  event.data.data32[0] = static_cast<uint32_t>(own->window()->winId());
  event.data.data32[1] = 0;
  // With an empty event mask, X delivers the event to the client that created the target window.
  xcb_send_event(c, 0, *target, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
  // X11 has no synchronous send; waiting for the server to take it is the
  // closest we get.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  return true;
}

}  // namespace qx::admin
