// The reg.exe-style command line: an operation, its operands and its
// options, which start with '/' or '-' in any letter case.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx::qxreg {

struct Arguments {
  std::string operation;  // lower case: query, add, delete, export, import
  std::vector<std::string> operands;
  std::map<std::string, std::string, std::less<>> options;  // lower-case name → its argument, "" for a switch

  bool Has(std::string_view option) const { return options.contains(option); }
  std::optional<std::string> Get(std::string_view option) const;
  // /v NAME, or "" for /ve; none when neither is given.
  std::optional<std::string> ValueName() const;
};

// True for "/?" or "-?" anywhere.
bool WantsUsage(const std::vector<std::string>& args);

// Throws std::invalid_argument for an unknown operation or option, a missing
// option argument, a repeated option, options that exclude each other, and
// missing or surplus operands.
Arguments ParseArguments(const std::vector<std::string>& args);

}  // namespace qx::qxreg
