// qxsurrogate: hosts a component library out of its caller's process, as a
// DLL surrogate does. Started by the COM stand-in, never by hand.
#include <string_view>

#include "platform/com/surrogate_host.h"
#include "platform/resources/program_info.h"

namespace {

constexpr std::string_view kUsage = R"(Usage: qxsurrogate --socket FD --memory-mb N --cpu-seconds N LIBRARY
Hosts the component LIBRARY for the process that started it, which talks to
it over the socket FD; limits its address space to N MB and each call to N
seconds of processor time. Started by the services that use the component,
never by hand.
  --help          show this text
  --version       show the program's version
)";

}  // namespace

int main(int argc, char** argv) {
  if (const auto answered = qx::res::AnswerHelpOrVersion(argc, argv, kUsage)) return *answered;
  return qx::com::RunSurrogate(argc, argv);
}
