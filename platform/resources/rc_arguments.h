// The command line of qxrc, the resource compiler:
//
//   qxrc -o FILE [--translation LANGUAGE CODEPAGE [--string NAME=TEXT]...]...
//                [--message-table ID LANGUAGE [--message EVENTID=TEXT]...]...
//
// --translation appends to the translation table and starts that
// translation's string table; --string adds to the latest one.
// --message-table selects (or starts) a message table; --message adds to it.
// LANGUAGE and CODEPAGE of a translation are four hex digits ("0409 04E4");
// other numbers are decimal or 0x-prefixed hex. TEXTs take the escapes
// \\ \r \n \t and \xHH.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/resources/resources.h"

namespace qx::rc {

struct RcJob {
  std::filesystem::path output;
  res::Resources resources;
};

// Throws std::invalid_argument naming the offending argument.
RcJob ParseRcArguments(const std::vector<std::string>& args);

// Throws std::invalid_argument on an unknown or unfinished escape.
std::string Unescape(std::string_view text);

}  // namespace qx::rc
