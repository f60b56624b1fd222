/*
 * Turns a service program's arguments into a Switches value. Each argument must be a known word
 * after one leading slash or dash, in any letter case, and every rejection throws
 * std::invalid_argument with the usage text appended.
 */
#include "platform/service/service_switches.h"

#include <stdexcept>

#include "platform/text/text.h"

namespace qx::svc {
namespace {

constexpr char kUsage[] = " Use /INSTALL or /UNINSTALL, optionally with /SILENT, or no argument to run the service.";

void SetMode(Switches& switches, Mode mode, const std::string& arg) {
  // Mode::Run means no mode chosen yet, so repeating the same switch is accepted but a different
  // second mode is refused.
  if (switches.mode != Mode::Run && switches.mode != mode) {
    throw std::invalid_argument("\"" + arg + "\" cannot be combined with the other switch." + kUsage);
  }
  switches.mode = mode;
}

}  // namespace

Switches ParseSwitches(const std::vector<std::string>& args) {
  Switches switches;
  for (const std::string& arg : args) {
    // A bare "/" or text without a leading sign yields an empty word, which matches nothing and
    // ends in the unknown-argument error.
    const std::string word = arg.size() > 1 && (arg[0] == '/' || arg[0] == '-') ? arg.substr(1) : std::string();
    if (text::SameText(word, "INSTALL")) {
      SetMode(switches, Mode::Install, arg);
    } else if (text::SameText(word, "UNINSTALL")) {
      SetMode(switches, Mode::Uninstall, arg);
    } else if (text::SameText(word, "SILENT")) {
      switches.silent = true;
    } else {
      throw std::invalid_argument("Unknown argument \"" + arg + "\"." + kUsage);
    }
  }
  if (switches.silent && switches.mode == Mode::Run) {
    throw std::invalid_argument(std::string("/SILENT goes with /INSTALL or /UNINSTALL.") + kUsage);
  }
  return switches;
}

}  // namespace qx::svc
