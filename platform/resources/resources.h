// Version and message-table resources of a program file. Our program files
// carry them in an ELF section ".qxres", embedded at build time by
// qx_add_resources (cmake/QxResources.cmake); resource_blob.h has its layout.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qx::res {

struct Translation {
  std::uint16_t language = 0;
  std::uint16_t codePage = 0;
  bool operator==(const Translation&) const = default;
};

// The key of a translation's string table: "040904E4" for 0x0409/0x04E4.
std::string TableKey(Translation translation);

using StringTable = std::map<std::string, std::string>;  // name -> UTF-8 text

struct VersionResource {
  std::vector<Translation> translations;  // in resource order
  std::map<std::string, StringTable> stringTables;  // by TableKey
  bool operator==(const VersionResource&) const = default;
};

struct MessageTable {
  std::uint32_t id = 0;
  std::uint16_t language = 0;
  std::map<std::uint32_t, std::string> messages;  // event id -> ANSI text
  bool operator==(const MessageTable&) const = default;
};

struct Resources {
  std::optional<VersionResource> version;
  std::vector<MessageTable> messageTables;
  bool operator==(const Resources&) const = default;

  std::optional<std::string> FindMessage(std::uint32_t tableId, std::uint16_t language,
                                         std::uint32_t eventId) const;
};

// Empty when the file is missing, not a regular ELF file, or carries no or a
// malformed resource section: callers pass any file a user or a download names.
std::optional<Resources> ReadResources(const std::filesystem::path& file);

}  // namespace qx::res
