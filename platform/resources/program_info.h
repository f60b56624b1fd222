// The two options every program answers, as operators and help2man expect:
// --help prints the program's usage, --version its FileVersion, read from
// the version resource of its own file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qx::res {

// "<name> <FileVersion>", or "<name> <info not available>" for a file without
// a version resource.
std::string VersionLine(std::string_view program_file);

// When the only argument is --help or --version, prints the answer to stdout
// and returns the exit code (0); otherwise nullopt and the program goes on.
// Only a lone argument counts, so "--help" as data of a longer command line
// keeps its meaning there.
std::optional<int> AnswerHelpOrVersion(int argc, char** argv, std::string_view usage);

}  // namespace qx::res
