/*
 * Reads the server's version description as an initialisation file. ReadIniString walks the lines
 * once, tracking whether they lie in the wanted section, and returns the first matching key's
 * value. ReadOfferedVersion passes its fallback to ReadIniString as text and to StrToIntDef as a
 * number, so a failure at either stage yields the fallback.
 */
#include "update/version_description.h"

#include <fstream>

#include "common/int_text.h"
#include "platform/text/text.h"

namespace qx {
namespace {

// A view of only blanks gives an empty view; "  a b \r" gives "a b".
std::string_view Trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

std::string Unquoted(std::string_view value) {
  // Only a matching pair of quotes is removed: "'x\"" stays as it is, and so does a lone quote.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return std::string(value);
}

}  // namespace

std::string ReadIniString(const std::string& path, std::string_view section, std::string_view key,
                          const std::string& fallback) {
  std::ifstream in(path, std::ios::binary);
  std::string raw;
  bool in_section = false;
  bool first_line = true;
  while (std::getline(in, raw)) {
    std::string_view line = raw;
    // A UTF-8 byte-order mark is skipped, on the first line only.
    if (first_line && line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
    first_line = false;
    line = Trim(line);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      // Only the first section of that name is read.
      if (in_section) break;
      const auto end = line.find(']');
      // A header with no ']' matches nothing; "[ programversion ]" matches, since names are
      // trimmed and compared without regard to case.
      in_section = end != std::string_view::npos && text::SameText(Trim(line.substr(1, end - 1)), section);
      continue;
    }
    const auto eq = line.find('=');
    if (!in_section || eq == std::string_view::npos || !text::SameText(Trim(line.substr(0, eq)), key)) continue;
    const std::string value = Unquoted(Trim(line.substr(eq + 1)));
    // An empty value gives the fallback, not an empty string.
    return value.empty() ? fallback : value;
  }
  return fallback;
}

int ReadOfferedVersion(const std::string& path, int fallback) {
  return StrToIntDef(ReadIniString(path, "Programversion", "versionsnummer", std::to_string(fallback)), fallback);
}

}  // namespace qx
