/*
 * Answers questions about this machine and process. PrivateTempPath builds on the system root,
 * while the host name, the program's path and error text come straight from the system.
 */
#include "platform/system/system_info.h"

#include <climits>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

#include "platform/system/sysroot.h"
#include "platform/text/text.h"

namespace qx::sys {

std::string PrivateTempPath() {
  const auto dir = SystemRoot() / "temp";
  try {
    // The root is made first, so it also gets the private mode and the folder owner, and not only
    // the temp folder below it.
    EnsurePrivateDirectory(SystemRoot());
    EnsurePrivateDirectory(dir);
  } catch (const std::runtime_error&) {
    return {};  // the caller reports that no temporary path can be had
  }
  return dir.string() + "/";
}

std::string ComputerName() {
  char host[HOST_NAME_MAX + 1] = {};
  // Passing one byte less than the buffer keeps the last byte zero, so the name is terminated even
  // when gethostname truncates it.
  if (::gethostname(host, sizeof host - 1) != 0) return {};
  std::string name(host);
  // Cuts at the first dot: "host.example.org" becomes "host"; a name without a dot is kept whole,
  // because find returns npos.
  name = name.substr(0, name.find('.'));
  name = text::UpperCase(name);
  // The limit counts characters; cut on a character boundary.
  std::u16string wide = text::Utf8ToUtf16(name);
  if (wide.size() > 15) wide.resize(15);
  return text::Utf16ToUtf8(wide);
}

std::string ModuleFileName() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
  // readlink does not add a terminator, and a result that fills the whole buffer may be cut off,
  // so it is rejected.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof path) return {};
  return std::string(path, static_cast<size_t>(n));
}

std::string SystemErrorText(int error) {
  std::string s = std::strerror(error);
  while (!s.empty() && (s.back() == ' ' || s.back() == '.')) s.pop_back();
  return s;
}

}  // namespace qx::sys
