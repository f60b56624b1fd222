/*
 * Builds the systemd unit name, the path of a written unit and its text, escaping every value so
 * that systemd reads it literally.
 */
#include "platform/service/systemd_unit.h"

#include <system_error>

namespace qx::svc {
namespace {

// systemd expands "%" specifiers everywhere and "$" variables in command
// lines; a quoted word takes C-style backslash escapes.
std::string Quoted(std::string_view text, bool command_line) {
  std::string out = "\"";
  for (const char c : text) {
    // Inside the quotes, backslash and quote get a backslash, % is always doubled and $ only in a
    // command line, and a newline becomes a space; for example /a%n becomes "/a%%n".
    if (c == '\\' || c == '"') out += '\\';
    if (c == '%') out += '%';
    if (c == '$' && command_line) out += '$';
    out += c == '\n' ? ' ' : c;
  }
  return out + "\"";
}

// Plain serves the unquoted Description, where only % needs doubling and a newline still becomes a
// space.
std::string Plain(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '%') out += '%';
    out += c == '\n' ? ' ' : c;
  }
  return out;
}

}  // namespace

bool SystemdRuns() {
  std::error_code ec;
  return std::filesystem::is_directory("/run/systemd/system", ec);
}

std::string UnitName(std::string_view service_name) { return std::string(service_name) + ".service"; }

std::filesystem::path UnitFilePath(std::string_view service_name) {
  return std::filesystem::path("/etc/systemd/system") / UnitName(service_name);
}

std::string UnitFileText(std::string_view service_name, std::string_view display_name, std::string_view image_path,
                         std::string_view system_root) {
  return "[Unit]\n"
         "Description=" + Plain(display_name) + "\n"
         "\n"
         "[Service]\n"
         "Type=notify\n"
         "ExecStart=" + Quoted(image_path, true) + "\n"
         "Environment=" + Quoted("QX_SYSROOT=" + std::string(system_root), false) + "\n"
         "Environment=" + Quoted("QX_SERVICE_NAME=" + std::string(service_name), false) + "\n"
         "KillMode=process\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

}  // namespace qx::svc
