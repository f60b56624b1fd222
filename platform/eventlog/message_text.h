// The expansion of a message-table text with an entry's insertion strings,
// with the escapes of the Windows message formatter.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qx::evt {

// %1..%99 become the insertion strings (one that is missing stays as
// written), %n a newline, %r a carriage return, %t a tab, %% %. %! and "% "
// the character itself, and %0 ends the text. Insertion strings are not
// expanded again. The CR LF that ends a table text is not part of it.
std::string ExpandMessage(std::string_view text, const std::vector<std::string>& strings);

}  // namespace qx::evt
