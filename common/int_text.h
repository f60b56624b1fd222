// Numbers stored as text.
#pragma once

#include <string_view>

namespace qx {

// A 32-bit integer in decimal, or hexadecimal after "$" or "0x", with an
// optional sign and leading blanks; anything else, or a decimal out of
// range, gives fallback.
int StrToIntDef(std::string_view text, int fallback);

}  // namespace qx
