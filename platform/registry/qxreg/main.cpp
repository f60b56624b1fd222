// qxreg: the operators' tool for the settings store, with the syntax and
// output of reg.exe so that instructions written for it carry over.
#include <iostream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/qxreg/command_line.h"
#include "platform/registry/qxreg/commands.h"
#include "platform/resources/program_info.h"

namespace {

// Handed to AnswerHelpOrVersion and printed for /? or an empty command line.
constexpr std::string_view kUsage = R"(Usage:
  qxreg query  KEY [/v NAME | /ve] [/s]
  qxreg add    KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]
  qxreg delete KEY [/v NAME | /ve | /va] [/f]
  qxreg export KEY FILE [/y]
  qxreg import FILE

  KEY     HKLM\PATH or HKCR\PATH (also HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT)
  /v      the value NAME; /ve the unnamed (Default) value; /va all values
  /s      query: the whole tree; add: the REG_MULTI_SZ separator (default \0)
  /t      REG_SZ (default), REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD,
          REG_BINARY or REG_NONE
  /d      the data: text; a decimal or 0x-hex number; hex digits for binary
  /f /y   no question before overwriting or deleting
  FILE    a .reg file ("Windows Registry Editor Version 5.00")

Options may start with / or - in any letter case. Without /f or /y a
question is asked first; when no answer can be read (no terminal, no input)
the command fails.

  qxreg --help      show this text
  qxreg --version   show the program's version
)";

using Operation = int (*)(const qx::qxreg::Arguments&);

// Keys match the lower-case operation that ParseArguments returns; it refuses unknown operations,
// so at() finds each parsed one.
const std::map<std::string_view, Operation> kOperations = {
    {"query", qx::qxreg::Query},   {"add", qx::qxreg::Add},       {"delete", qx::qxreg::Delete},
    {"export", qx::qxreg::Export}, {"import", qx::qxreg::Import},
};

}  // namespace

int main(int argc, char** argv) {
  // --help and --version are answered before anything else; a value returned from
  // AnswerHelpOrVersion is the exit code.
  if (const auto answered = qx::res::AnswerHelpOrVersion(argc, argv, kUsage)) return *answered;
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || qx::qxreg::WantsUsage(args)) {
    std::cout << kUsage;
    // An empty command line is a usage error with exit code 1; an explicit /? is a request and
    // exits 0.
    return args.empty() ? 1 : 0;
  }
  try {
    // Any exception from parsing or from the operation, std::invalid_argument for bad input or
    // std::runtime_error from the store and files, ends here with exit code 1.
    const qx::qxreg::Arguments parsed = qx::qxreg::ParseArguments(args);
    return kOperations.at(parsed.operation)(parsed);
  } catch (const std::exception& error) {
    // Output already written is flushed first so that it comes before the error line when both go
    // to one terminal.
    std::cout.flush();
    std::cerr << "ERROR: " << error.what() << '\n';
    return 1;
  }
}
