/*
 * Checks ParseArguments and WantsUsage on argument vectors given without the program name,
 * comparing the parsed operation, operands and options.
 */
#include "platform/registry/qxreg/command_line.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace qx::qxreg {
namespace {

using Args = std::vector<std::string>;

TEST(CommandLineTest, TakesOptionsInAnyCaseWithSlashOrDash) {
  // Mixed spellings: an upper-case operation, dash and slash options in both letter cases, and a
  // /d argument that itself starts with '-'.
  const Arguments args = ParseArguments({"ADD", "HKLM\\A", "-V", "Name", "/t", "REG_DWORD", "/D", "-5", "/f"});
  EXPECT_EQ(args.operation, "add");
  EXPECT_EQ(args.operands, Args{"HKLM\\A"});
  EXPECT_EQ(args.ValueName(), "Name");
  EXPECT_EQ(args.Get("t"), "REG_DWORD");
  EXPECT_EQ(args.Get("d"), "-5");  // an option's argument is taken as it is
  EXPECT_TRUE(args.Has("f"));
  EXPECT_FALSE(args.Has("s"));
}

TEST(CommandLineTest, TellsFileNamesFromOptions) {
  const Arguments args = ParseArguments({"export", "HKLM\\A", "/tmp/out.reg", "/Y"});
  EXPECT_EQ(args.operands, (Args{"HKLM\\A", "/tmp/out.reg"}));
  EXPECT_TRUE(args.Has("y"));
  // A dash-led word where the import file belongs is expected back as the operand, not as an
  // unknown option.
  EXPECT_EQ(ParseArguments({"import", "-settings.reg"}).operands, Args{"-settings.reg"});
}

TEST(CommandLineTest, TheUnnamedValueIsAnEmptyName) {
  EXPECT_EQ(ParseArguments({"query", "HKLM\\A", "/ve"}).ValueName(), "");
  EXPECT_EQ(ParseArguments({"query", "HKLM\\A"}).ValueName(), std::nullopt);
}

TEST(CommandLineTest, RejectsMalformedCommandLines) {
  // One case per rejection: no words, an unknown operation, too few or too many operands, an
  // unknown option, /va on query, /v without a name, /v with /ve, /va with /v, /f repeated in
  // another case, export without a file, and /y on import.
  const Args cases[] = {
      {},
      {"list", "HKLM"},
      {"query"},
      {"query", "HKLM", "HKCR"},
      {"query", "HKLM", "/x"},
      {"query", "HKLM", "/va"},
      {"query", "HKLM", "/v"},
      {"query", "HKLM", "/v", "a", "/ve"},
      {"delete", "HKLM\\A", "/va", "/v", "a"},
      {"add", "HKLM\\A", "/f", "/F"},
      {"export", "HKLM\\A"},
      {"import", "a.reg", "/y"},
  };
  for (const auto& args : cases) {
    EXPECT_THROW(ParseArguments(args), std::invalid_argument) << ::testing::PrintToString(args);
  }
}

TEST(CommandLineTest, AsksForUsageWithQuestionMark) {
  EXPECT_TRUE(WantsUsage({"/?"}));
  EXPECT_TRUE(WantsUsage({"query", "-?"}));
  // A '?' inside a key path is not a usage request.
  EXPECT_FALSE(WantsUsage({"query", "HKLM\\?"}));
}

}  // namespace
}  // namespace qx::qxreg
