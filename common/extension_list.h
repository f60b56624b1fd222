// The extension list: ";"-separated extensions without dots, with a leading
// and a trailing ";"; the empty entry ";;" stands for files without one.
#pragma once

#include <string_view>

namespace qx {

// True when ";" + extension + ";" occurs in the list, ignoring letter case.
// extension is given without its dot ("" for none).
bool ExtensionInList(std::string_view extension, std::string_view list);

}  // namespace qx
