// Putting a downloaded program file in the place of the running one, and
// putting the previous one back when the program file has gone missing.
#pragma once

#include <functional>
#include <string>

#include "update/update_files.h"

namespace qx {

using UpdateLog = std::function<void(const std::string&)>;

// Moves the program file aside to "Old_" and the "New_" file (given the
// program file's mode first, so it can run) into its place. Only for a
// program file under its standard name; otherwise the new file stays and
// false is returned. A failed move is logged and the previous program put
// back. True when the new program file is in place. Throws
// std::runtime_error when the new file cannot be prepared; nothing has been
// moved then.
bool ExchangeProgramFile(const UpdateFiles& files, const std::string& standard_name, int offered_version,
                         const UpdateLog& log);

// When folder + standard_name is missing, renames "Old_" + program to it;
// logs when that fails too.
void RestoreProgramFile(const UpdateFiles& files, const std::string& standard_name, const UpdateLog& log);

}  // namespace qx
