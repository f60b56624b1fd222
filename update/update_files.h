// Names of what an update run reads and writes: the local files beside the
// program file and the paths requested from the update server.
#pragma once

#include <string>

namespace qx {

// The program file's name as this platform spells it: the Windows-style
// standard name without its ".exe" ("QXThumbwell.exe" runs as "QXThumbwell").
std::string PlatformProgramName(const std::string& exe_name);

// The files in folder (with a trailing '/') for the program file named program.
struct UpdateFiles {
  std::string folder;
  std::string program;

  std::string Program() const { return folder + program; }
  // The program's name without ".exe", followed by "_version.txt".
  std::string VersionFile() const { return folder + PlatformProgramName(program) + "_version.txt"; }
  std::string NewProgram() const { return folder + "New_" + program; }
  std::string OldProgram() const { return folder + "Old_" + program; }
};

// "/$" + program + "$GENERELLVERSION$" + license_name + "$", blanks and all.
std::string VersionPath(const std::string& program, const std::string& license_name);
std::string UpdatePath(const std::string& program, const std::string& license_name);
std::string SignaturePath(const std::string& program, const std::string& license_name);

}  // namespace qx
