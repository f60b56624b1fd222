// The .reg text format ("Windows Registry Editor Version 5.00"): what
// "qxreg export" writes and "qxreg import" reads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/qxreg/key_name.h"
#include "platform/registry/registry.h"

namespace qx::qxreg {

struct RegFileValue {
  reg::Value value;
  bool remove = false;  // "name"=-
};

struct RegFileKey {
  KeyName key;
  bool remove = false;  // [-KEY]: the key with everything below it
  std::vector<RegFileValue> values;
};

// Writes every key with its values (and deletions), exactly: data that its type's text form
// cannot carry byte for byte is written as hex. Throws std::invalid_argument
// when a key or value name cannot be written on one line.
std::string FormatRegFile(const std::vector<RegFileKey>& keys);

// Reads UTF-8 (with or without BOM) or UTF-16LE with BOM. Throws
// std::invalid_argument naming the line of the first fault.
std::vector<RegFileKey> ParseRegFile(std::string_view file);

}  // namespace qx::qxreg
