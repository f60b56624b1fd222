// The server's version description: a text in the initialisation-file
// format whose section "Programversion" holds the offered version number
// under the key "versionsnummer".
#pragma once

#include <string>
#include <string_view>

namespace qx {

// The value of key in section, read as an initialisation file does: section
// and key names ignore letter case and surrounding blanks, the first
// occurrence counts, a value in matching quotes loses them. fallback when
// the file, section or key is missing.
std::string ReadIniString(const std::string& path, std::string_view section, std::string_view key,
                          const std::string& fallback);

// "versionsnummer" of section "Programversion" as a decimal integer, or
// hexadecimal after "0x" or "$"; fallback when missing or no number.
int ReadOfferedVersion(const std::string& path, int fallback);

}  // namespace qx
