/*
 * Parses qxreg's command line. The first word picks an operation from a fixed table,
 * case-insensitively. Each later word is either an option that operation must know, which takes
 * the following word as its argument when the table says so, or an operand. The operand count must
 * then match the table exactly, and at most one of /v, /ve and /va may appear. Any fault throws
 * invalid_argument with a message meant for the user. "/?" is never an option here, since ? is not
 * a letter, so WantsUsage finds it separately.
 */
#include "platform/registry/qxreg/command_line.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace qx::qxreg {
namespace {

// When takes_argument is true, the word after the option is its argument.
struct OptionSpec {
  std::string_view name;
  bool takes_argument;
};

struct OperationSpec {
  std::string_view name;
  std::vector<std::string_view> operands;
  std::vector<OptionSpec> options;
};

// Operand names appear only in error messages; their count is what parsing checks.
const std::vector<OperationSpec>& Operations() {
  static const std::vector<OperationSpec> operations = {
      {"query", {"KEY"}, {{"v", true}, {"ve", false}, {"s", false}}},
      {"add", {"KEY"}, {{"v", true}, {"ve", false}, {"t", true}, {"s", true}, {"d", true}, {"f", false}}},
      {"delete", {"KEY"}, {{"v", true}, {"ve", false}, {"va", false}, {"f", false}}},
      {"export", {"KEY", "FILE"}, {{"y", false}}},
      {"import", {"FILE"}, {}},
  };
  return operations;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  // Goes through unsigned char, because tolower on a negative char is undefined.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// "/v" and "-VE" are options; "/tmp/x.reg" is a file name.
bool LooksLikeOption(std::string_view arg) {
  // "/v" and "-VE" pass; "/tmp/x.reg" fails on its second '/', "-" fails on length, and "/?" fails
  // because ? is not a letter.
  return arg.size() >= 2 && (arg[0] == '/' || arg[0] == '-') &&
         std::all_of(arg.begin() + 1, arg.end(), [](unsigned char c) { return std::isalpha(c); });
}

const OperationSpec& FindOperation(std::string_view name) {
  const std::string lower = Lower(name);
  for (const auto& operation : Operations()) {
    if (operation.name == lower) return operation;
  }
  throw std::invalid_argument("Unknown operation \"" + std::string(name) +
                              "\": use query, add, delete, export or import (qxreg /? shows how).");
}

const OptionSpec& FindOption(const OperationSpec& operation, std::string_view arg) {
  // substr(1) drops the sign, so "-VE" and "/ve" both look up "ve".
  const std::string name = Lower(arg.substr(1));
  for (const auto& option : operation.options) {
    if (option.name == name) return option;
  }
  throw std::invalid_argument("Unknown option " + std::string(arg) + " for " + std::string(operation.name) + ".");
}

void CheckOneValueSelection(const Arguments& args) {
  // The bools add as 0 or 1, so a sum above 1 means two selections were given.
  if (args.Has("v") + args.Has("ve") + args.Has("va") > 1) {
    throw std::invalid_argument("Only one of /v, /ve and /va may be given.");
  }
}

}  // namespace

std::optional<std::string> Arguments::Get(std::string_view option) const {
  const auto found = options.find(option);
  if (found == options.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> Arguments::ValueName() const {
  // An empty name means the key's default value, which is distinct from nullopt, meaning no value
  // was chosen.
  if (Has("ve")) return std::string();
  return Get("v");
}

bool WantsUsage(const std::vector<std::string>& args) {
  return std::any_of(args.begin(), args.end(), [](const std::string& arg) { return arg == "/?" || arg == "-?"; });
}

Arguments ParseArguments(const std::vector<std::string>& args) {
  if (args.empty()) throw std::invalid_argument("No operation given (qxreg /? shows how).");
  const OperationSpec& operation = FindOperation(args[0]);
  // Stores the table's lower-case name, so "QUERY" is recorded as "query".
  Arguments parsed{std::string(operation.name), {}, {}};
  for (size_t i = 1; i < args.size(); ++i) {
    if (!LooksLikeOption(args[i])) {
      parsed.operands.push_back(args[i]);
      continue;
    }
    const OptionSpec& option = FindOption(operation, args[i]);
    // Names are compared lower-cased, so "/v" followed by "-V" counts as the same option given
    // twice.
    if (parsed.Has(option.name)) throw std::invalid_argument("The option " + args[i] + " is given twice.");
    if (option.takes_argument && i + 1 == args.size()) {
      throw std::invalid_argument("The option " + args[i] + " needs an argument.");
    }
    // ++i takes the next word whatever it looks like: "/d /f" gives /d the data "/f".
    parsed.options.emplace(option.name, option.takes_argument ? args[++i] : "");
  }
  if (parsed.operands.size() < operation.operands.size()) {
    // Names the first missing operand: "export KEY" gives "FILE is missing for export."
    throw std::invalid_argument(std::string(operation.operands[parsed.operands.size()]) + " is missing for " +
                                std::string(operation.name) + ".");
  }
  if (parsed.operands.size() > operation.operands.size()) {
    // Reports the first surplus operand, for example the second word after "import".
    throw std::invalid_argument("Unexpected argument \"" + parsed.operands[operation.operands.size()] + "\".");
  }
  CheckOneValueSelection(parsed);
  return parsed;
}

}  // namespace qx::qxreg
