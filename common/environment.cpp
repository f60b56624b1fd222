/*
 * Thin wrappers over the system-info calls that give the service's locations; an empty answer for
 * the temporary folder or program file becomes a std::runtime_error.
 */
#include "common/environment.h"

#include <stdexcept>

#include "platform/system/system_info.h"

namespace qx {

std::string GetTempDir() {
  std::string temp = sys::PrivateTempPath();
  if (temp.empty()) throw std::runtime_error("Unable to generate temporary path");
  return temp;
}

std::string GetLocalComputerName() { return sys::ComputerName(); }

std::string ProgramFolder() {
  const std::string exe = sys::ModuleFileName();
  if (exe.empty()) throw std::runtime_error("Unable to get Current path");
  // Keeps the '/' by cutting one past it; a path with no '/' gives rfind npos, npos + 1 wraps to
  // 0, and the result is empty.
  return exe.substr(0, exe.rfind('/') + 1);
}

}  // namespace qx
