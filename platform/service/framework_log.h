// The entries the service framework writes to the event log itself, without
// a message table: the insertion string is the whole text. When the log
// cannot be written, the text goes to stderr instead.
#pragma once

#include <string>
#include <string_view>

namespace qx::svc {

// "Service failed on <phase>: <message>" under the service's name.
void ReportServiceFailure(std::string_view service_name, std::string_view phase, std::string_view message);

// An error entry with text as it is, e.g. the message of an error that
// escaped work on the main thread, under the program file's name.
void ReportError(std::string_view source, std::string_view text);

// The program file's name with ".exe", the source of unhandled errors
// ("QXThumbwell.exe"); from argv0 when the program file cannot be read.
std::string ProgramSourceName(const char* argv0);

}  // namespace qx::svc
