// Facts about this machine and process that the system's code asks for.
#pragma once

#include <string>

namespace qx::sys {

// "<sysroot>/temp/", the service's private temporary folder (mode 0700),
// created when missing; empty when it cannot be had.
std::string PrivateTempPath();

// The host name before its first dot, upper-cased, at most 15 characters.
std::string ComputerName();

// Absolute path of the running program file; empty when it cannot be read.
std::string ModuleFileName();

// strerror text without trailing blanks and full stops.
std::string SystemErrorText(int error);

}  // namespace qx::sys
