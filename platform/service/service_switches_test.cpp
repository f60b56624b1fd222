/*
 * Checks ParseSwitches against tables of argument lists: accepted lists must give the expected
 * mode and silent flag, and rejected ones must throw an error carrying the usage text.
 */
#include "platform/service/service_switches.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace qx::svc {
namespace {

using Args = std::vector<std::string>;

TEST(ServiceSwitchesTest, TakesInstallAndUninstallInAnyCaseAfterSlashOrDash) {
  // Order does not matter, and a repeated identical switch, as in the last row, is accepted.
  const std::tuple<Args, Mode, bool> cases[] = {
      {{}, Mode::Run, false},
      {{"/INSTALL"}, Mode::Install, false},
      {{"-install"}, Mode::Install, false},
      {{"/Install", "/silent"}, Mode::Install, true},
      {{"-SILENT", "/UNINSTALL"}, Mode::Uninstall, true},
      {{"/uninstall"}, Mode::Uninstall, false},
      {{"/install", "-INSTALL"}, Mode::Install, false},
  };
  for (const auto& [args, mode, silent] : cases) {
    const Switches switches = ParseSwitches(args);
    EXPECT_EQ(switches.mode, mode) << ::testing::PrintToString(args);
    EXPECT_EQ(switches.silent, silent) << ::testing::PrintToString(args);
  }
}

TEST(ServiceSwitchesTest, RejectsWhatItDoesNotUnderstand) {
  const Args cases[] = {
      {"INSTALL"},                  // no "/" or "-"
      {"/"},
      {"/installs"},
      {"--install"},
      {"/frob"},
      {"/install", "/uninstall"},  // contradicting
      {"/silent"},                 // silent about nothing
      {"/install", "extra"},
  };
  for (const Args& args : cases) {
    try {
      ParseSwitches(args);
      ADD_FAILURE() << "accepted " << ::testing::PrintToString(args);
    } catch (const std::invalid_argument& error) {
      // The usage text is recognised by its mention of /INSTALL, whatever the reason for the
      // rejection.
      EXPECT_NE(std::string(error.what()).find("/INSTALL"), std::string::npos) << error.what();
    }
  }
  // The unknown-argument error must also quote the argument exactly as it was given.
  try {
    ParseSwitches({"/frob"});
  } catch (const std::invalid_argument& error) {
    EXPECT_NE(std::string(error.what()).find("\"/frob\""), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace qx::svc
