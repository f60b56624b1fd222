// The resource blob: what qxrc writes and a ".qxres" section holds.
//
// All numbers are little-endian. A "text" is a u32 byte count and the bytes.
//
//   blob           "QXRS", u32 format version (1), u32 entry count, entries;
//                  zero bytes after the last entry are alignment padding
//   entry          u16 type, u16 language, u32 id, u32 data size, data;
//                  type 1 = version resource (id 1; at most one per blob),
//                  type 2 = message table (id = table id);
//                  entries of other types are skipped
//   version data   u32 translation count, per translation u16 language and
//                  u16 code page; u32 string-table count, per table its text
//                  key ("040904E4"), u32 string count and per string a text
//                  name and a text value (UTF-8)
//   message table  u32 message count, per message u32 event id and a text
//                  (ANSI bytes, as the program logs them)
//
// Names, keys and event ids are unique within their table.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/resources/resources.h"

namespace qx::res {

class MalformedResources : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string EncodeResources(const Resources& resources);

// Throws MalformedResources when the blob breaks the layout above.
Resources DecodeResources(std::string_view blob);

}  // namespace qx::res
