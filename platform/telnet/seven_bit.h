// The console's text is 7-bit: what it writes is reduced to ASCII.
#pragma once

#include <string>
#include <string_view>

namespace qx::telnet {

// Every code point outside ASCII (and every malformed byte) becomes one "?".
std::string SevenBitText(std::string_view utf8);

}  // namespace qx::telnet
