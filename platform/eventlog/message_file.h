// Message texts from the message file that a source has registered, as the
// event viewer finds them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qx::evt {

// The text of event_id in the message tables of the source's EventMessageFile,
// preferring US English (1033) over the other languages; none when the source
// registered no file or the file has no such message. A file's tables are
// read once per process.
std::optional<std::string> RegisteredMessage(std::string_view source, std::uint32_t event_id);

}  // namespace qx::evt
