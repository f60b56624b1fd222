/*
 * Supplies the lookups declared in resources.h: TableKey formats a translation's key, FindMessage
 * searches the message tables, and ReadResources reads the ".qxres" ELF section and decodes it,
 * turning absence or damage into an empty result.
 */
#include "platform/resources/resources.h"

#include <algorithm>
#include <cstdio>

#include "platform/resources/elf_section.h"
#include "platform/resources/resource_blob.h"

namespace qx::res {

std::string TableKey(Translation translation) {
  // Eight hex digits plus the terminating NUL; %04X gives uppercase, so 0x0409 with 0x04E4 becomes
  // "040904E4".
  char key[9];
  std::snprintf(key, sizeof key, "%04X%04X", translation.language, translation.codePage);
  return key;
}

std::optional<std::string> Resources::FindMessage(std::uint32_t tableId, std::uint16_t language,
                                                  std::uint32_t eventId) const {
  // Linear search for the exact (id, language) pair; there is no fallback to another language.
  const auto table = std::ranges::find_if(messageTables, [&](const MessageTable& t) {
    return t.id == tableId && t.language == language;
  });
  if (table == messageTables.end()) return std::nullopt;
  const auto message = table->messages.find(eventId);
  if (message == table->messages.end()) return std::nullopt;
  return message->second;
}

std::optional<Resources> ReadResources(const std::filesystem::path& file) {
  const auto section = ReadElfSection(file, ".qxres");
  if (!section) return std::nullopt;
  try {
    return DecodeResources(*section);
  } catch (const MalformedResources&) {
    // Only MalformedResources is caught here; any other exception from decoding propagates.
    return std::nullopt;  // a damaged section is as good as none
  }
}

}  // namespace qx::res
