// Where the service runs: its temporary folder, the computer's name and the
// folder of its program file.
#pragma once

#include <string>

namespace qx {

// The service's temporary folder with a trailing '/'. Throws
// std::runtime_error("Unable to generate temporary path") when there is none.
std::string GetTempDir();

// The computer's short name (at most 15 characters, upper case).
std::string GetLocalComputerName();

// Folder of the running program file with a trailing '/'. Throws
// std::runtime_error("Unable to get Current path") when it cannot be read.
std::string ProgramFolder();

}  // namespace qx
