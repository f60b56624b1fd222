// Text conversions the platform offers: UTF-8 is the program's text,
// UTF-16 only where a binary format needs it.
#pragma once

#include <string>
#include <string_view>

namespace qx::text {

// Malformed input becomes U+FFFD rather than failing: stored data from
// elsewhere must always be presentable.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// The platform's locale-aware upper-casing (Unicode simple case mapping),
// used wherever texts are compared without regard to letter case.
std::string UpperCase(std::string_view utf8);

// The same, lower-casing.
std::string LowerCase(std::string_view utf8);

bool SameText(std::string_view a, std::string_view b);

}  // namespace qx::text
