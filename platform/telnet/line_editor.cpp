/*
 * Builds one line of telnet input byte by byte, filling an echo string for the client as it goes.
 * Take returns true only on a line feed; carriage returns, escapes and NULs are dropped, while
 * backspace, delete and tab edit the line. Every kept character passes through Keep, which applies
 * the length cap and the masking.
 */
#include "platform/telnet/line_editor.h"

#include "platform/telnet/telnet_server.h"

namespace qx::telnet {
namespace {

constexpr unsigned char kNul = 0;
constexpr unsigned char kBackspace = 8;
constexpr unsigned char kTab = 9;
constexpr unsigned char kLineFeed = 10;
constexpr unsigned char kCarriageReturn = 13;
constexpr unsigned char kEscape = 27;
constexpr unsigned char kDelete = 127;
constexpr std::size_t kTabWidth = 8;

}  // namespace

bool LineEditor::Take(unsigned char byte, std::string& echo) {
  switch (byte) {
    case kLineFeed:
      echo += "\r\n";
      return true;
    case kCarriageReturn:
    case kEscape:
    case kNul:
      break;
    // Terminals send either for the backspace key.
    case kBackspace:
    case kDelete:
      RemoveLast(echo);
      break;
    case kTab:
      ExpandTab(echo);
      break;
    default:
      // Bytes of 128 and above become '?', so the line holds only ASCII.
      Keep(byte < 128 ? static_cast<char>(byte) : '?', echo);
  }
  return false;
}

void LineEditor::Keep(char c, std::string& echo) {
  // Beyond the cap the client gets no echo either, so what it sees is the line.
  if (line_.size() >= Connection::kMaxLine) return;
  line_ += c;
  echo += masked_ ? '*' : c;
}

void LineEditor::RemoveLast(std::string& echo) {
  if (line_.empty()) return;
  line_.pop_back();
  // Moves back, overwrites the character with a blank and moves back again.
  echo += "\b \b";
}

void LineEditor::ExpandTab(std::string& echo) {
  // Pads to the next multiple of 8: a 3-character line gets 5 blanks, an 8-character line gets 8;
  // blanks past the cap are dropped by Keep.
  const std::size_t blanks = kTabWidth - line_.size() % kTabWidth;
  for (std::size_t i = 0; i < blanks; ++i) Keep(' ', echo);
}

}  // namespace qx::telnet
