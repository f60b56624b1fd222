// qxregsvr: registers or unregisters a component library the way regsvr32
// does: the library writes its own registration through its entries, and
// the exit code tells a load failure, a missing entry and a failed entry
// apart.
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/com_error.h"
#include "platform/com/server_registration.h"
#include "platform/resources/program_info.h"
#include "platform/text/text.h"

namespace {

using qx::com::ComError;
using qx::com::ComFailure;

// Printed after every usage error and for /? or /h; the ./u form works because IsOption only takes
// two-character arguments as options.
constexpr std::string_view kUsage = R"(Usage: qxregsvr [/u] [/s] PATH
  /u    unregister the library instead of registering it
  /s    silent: no message on success
  --help, /?      show this text
  --version       show the program's version
Options start with / or - in any letter case; any other argument is the PATH
of the library (a file named like an option is written ./u).
)";

// The process exit status: 3, 4 and 5 follow the ComFailure of the error caught in Run, and 1 is
// any error in the arguments.
enum ExitCode { kSucceeded = 0, kBadUsage = 1, kLoadFailed = 3, kEntryMissing = 4, kEntryFailed = 5 };

// Thrown only while parsing, so main can answer it with the usage text and kBadUsage, apart from
// failures of the library.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Request {
  bool help = false;
  bool unregister = false;
  bool silent = false;
  std::string path;
};

// An option is "/" or "-" and one character, so "/srv/lib.so" is a path.
bool IsOption(std::string_view arg) { return arg.size() == 2 && (arg[0] == '/' || arg[0] == '-'); }

// The character after the sign is upper-cased before comparing, so /u, -U and /U all set
// unregister; repeating an option changes nothing.
void ApplyOption(const std::string& arg, Request& request) {
  const std::string name = qx::text::UpperCase(arg.substr(1));
  if (name == "U") {
    request.unregister = true;
  } else if (name == "S") {
    request.silent = true;
  } else if (name == "?" || name == "H") {
    request.help = true;
  } else {
    throw UsageError("Unrecognized option " + arg);
  }
}

// Options and the path may come in any order, e.g. {"lib.so", "-s"} gives path lib.so with silent
// set.
Request ParseArguments(const std::vector<std::string>& args) {
  Request request;
  for (const std::string& arg : args) {
    if (IsOption(arg)) {
      ApplyOption(arg, request);
    } else if (!request.path.empty()) {
      // Checked before the empty test, so an empty argument after a path is reported as a second
      // library.
      throw UsageError("More than one library given: " + request.path + ", " + arg);
    } else if (arg.empty()) {
      throw UsageError("The library path is empty");
    } else {
      request.path = arg;
    }
  }
  // Help is the one request that needs no path; an unknown option still fails first, since it
  // throws inside the loop.
  if (request.path.empty() && !request.help) throw UsageError("No library given");
  return request;
}

int ExitCodeOf(ComFailure failure) {
  switch (failure) {
    case ComFailure::kLibraryNotLoadable:
      return kLoadFailed;
    case ComFailure::kEntryPointMissing:
      return kEntryMissing;
    // Every other failure, such as an entry returning a negative status, maps to 5.
    default:
      return kEntryFailed;
  }
}

// Only ComError is turned into an exit code here; any other exception is not caught by main
// either.
int Run(const Request& request) {
  try {
    if (request.unregister) {
      qx::com::UnregisterServer(request.path);
    } else {
      qx::com::RegisterServer(request.path);
    }
  } catch (const ComError& error) {
    std::cerr << "qxregsvr: " << error.what() << '\n';
    return ExitCodeOf(error.failure());
  }
  // /s silences only success: failures are still written to standard error above.
  if (!request.silent) {
    std::cout << (request.unregister ? "DllUnregisterServer" : "DllRegisterServer") << " in " << request.path
              << " succeeded.\n";
  }
  return kSucceeded;
}

}  // namespace

int main(int argc, char** argv) {
  // When the helper gives a value, that value is the exit code and nothing is parsed.
  if (const auto answered = qx::res::AnswerHelpOrVersion(argc, argv, kUsage)) return *answered;
  Request request;
  try {
    // argv[0], the program name, is skipped.
    request = ParseArguments(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError& error) {
    std::cerr << "qxregsvr: " << error.what() << '\n' << kUsage;
    return kBadUsage;
  }
  // Help after a successful parse goes to standard output with code 0, unlike the usage text after
  // an error, which goes to standard error with code 1.
  if (request.help) {
    std::cout << kUsage;
    return kSucceeded;
  }
  return Run(request);
}
