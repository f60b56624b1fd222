/*
 * Case-insensitive lookup of one extension by searching the upper-cased list for ";EXT;".
 */
#include "common/extension_list.h"

#include <string>

#include "platform/text/text.h"

namespace qx {

bool ExtensionInList(std::string_view extension, std::string_view list) {
  const std::string entry = text::UpperCase(";" + std::string(extension) + ";");
  return text::UpperCase(list).find(entry) != std::string::npos;
}

}  // namespace qx
