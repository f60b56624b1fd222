/*
 * Builds the program's platform file name and the server paths for the version, update and
 * signature requests. The three paths differ only in the kind word between "$" signs.
 */
#include "update/update_files.h"

#include "platform/text/text.h"

namespace qx {
namespace {

std::string ServerPath(const std::string& program, const char* kind, const std::string& license_name) {
  return "/$" + program + "$" + kind + "$" + license_name + "$";
}

}  // namespace

std::string PlatformProgramName(const std::string& exe_name) {
  constexpr std::size_t kExtension = 4;
  const bool windows_name =
      exe_name.size() > kExtension && text::SameText(exe_name.substr(exe_name.size() - kExtension), ".exe");
  return windows_name ? exe_name.substr(0, exe_name.size() - kExtension) : exe_name;
}

std::string VersionPath(const std::string& program, const std::string& license_name) {
  return ServerPath(program, "GENERELLVERSION", license_name);
}

std::string UpdatePath(const std::string& program, const std::string& license_name) {
  return ServerPath(program, "GENERELLUPDATE", license_name);
}

std::string SignaturePath(const std::string& program, const std::string& license_name) {
  return ServerPath(program, "GENERELLUPDATESIG", license_name);
}

}  // namespace qx
