#include "update/program_exchange.h"

#include <cstdio>
#include <filesystem>

#include "platform/system/file_ops.h"
#include "platform/text/text.h"

namespace qx {
namespace {

bool Exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

}  // namespace

bool ExchangeProgramFile(const UpdateFiles& files, const std::string& standard_name, int offered_version,
                         const UpdateLog& log) {
  if (!text::SameText(files.program, standard_name)) return false;
  // A downloaded file is not executable; it must be by the time it is started.
  sys::CopyOwnerAndMode(files.Program(), files.NewProgram());
  sys::FlushFile(files.NewProgram());
  std::remove(files.OldProgram().c_str());
  // A running program file can be given another name; the result shows below.
  sys::MoveFileNoReplace(files.Program(), files.OldProgram());
  if (sys::MoveFileNoReplace(files.NewProgram(), files.Program())) return true;
  log("Det gick inte att uppdatera QXThumbwell till version " + std::to_string(offered_version) + "; " +
      "Could not rename file!");
  RestoreProgramFile(files, standard_name, log);
  return false;
}

void RestoreProgramFile(const UpdateFiles& files, const std::string& standard_name, const UpdateLog& log) {
  if (Exists(files.folder + standard_name)) return;
  if (!sys::MoveFileNoReplace(files.OldProgram(), files.folder + standard_name)) {
    log("Error renaming oldQXThumbwell.exe to " + standard_name);
  }
}

}  // namespace qx
