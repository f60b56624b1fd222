/*
 * Builds and launches the restart batch, a shell script that stops the named service with the
 * given tool, sleeps 5 seconds and starts it again. The script is rewritten only when SafeToLaunch
 * rejects the one in temp_dir, through a temporary file renamed into place, and is then launched
 * detached with temp_dir as its working folder.
 */
#include "service/restart_batch.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/system/shell_launch.h"
#include "platform/system/system_info.h"

namespace qx {
namespace {

std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  // Single-quote quoting: each ' closes the quote, adds an escaped quote and reopens, so it's
  // becomes 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Written beside the batch and renamed over it, so a half-written batch is
// never launched.
void WriteBatch(const std::string& path, const std::string& text) {
  const std::string temp = path + ".new";
  // Clears a leftover from an earlier failed write.
  std::filesystem::remove(temp);
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    // Flushed before the check, so a write error shows in the stream state.
    out.flush();
    if (!out) throw std::runtime_error("Cannot write " + temp + ": " + sys::SystemErrorText(errno));
  }
  std::filesystem::permissions(temp, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::error_code ec;
  // The rename replaces the old batch in one step.
  std::filesystem::rename(temp, path, ec);
  if (ec) throw std::runtime_error("Cannot write " + path + ": " + ec.message());
}

}  // namespace

std::string RestartBatchText(const std::string& qxnet, std::string_view service_name) {
  const std::string name(service_name);
  // The tool path is quoted but the service name is inserted as it is; for tool /x and name s the
  // text is "'/x' stop s\nsleep 5\n'/x' start s\n".
  return ShellQuoted(qxnet) + " stop " + name + "\n" + "sleep 5\n" + ShellQuoted(qxnet) + " start " + name + "\n";
}

void LaunchRestartBatch(const std::string& temp_dir, const std::string& qxnet, std::string_view service_name) {
  const std::string batch = temp_dir + std::string(kRestartBatchName);
  // An existing batch that passes SafeToLaunch is launched unchanged.
  if (!sys::SafeToLaunch(batch)) WriteBatch(batch, RestartBatchText(qxnet, service_name));
  sys::LaunchDetached(batch, temp_dir);
}

}  // namespace qx
