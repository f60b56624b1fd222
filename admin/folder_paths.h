// The form in which the settings window keeps a chosen folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qx::admin {

// The absolute, canonical path of a folder, ending in "/", so the same
// folder is always written the same way.
std::string NormalizeFolder(std::string_view chosen);

// How many entries equal the path. Paths are compared exactly, as the file
// system tells folders apart.
int FolderInList(const std::vector<std::string>& entries, std::string_view path);

}  // namespace qx::admin
