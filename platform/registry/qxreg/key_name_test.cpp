/*
 * Checks that key names parse to the expected hive and path, that malformed ones throw
 * std::invalid_argument, and that FullKeyName, SubKey and SplitParent fit together.
 */
#include "platform/registry/qxreg/key_name.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace qx::qxreg {
namespace {

using reg::Hive;

TEST(KeyNameTest, AcceptsRootsInAnyCaseAndOneTrailingBackslash) {
  const struct {
    const char* text;
    KeyName expected;
  } cases[] = {
      {"HKLM", {Hive::LocalMachine, ""}},
      {"hklm\\", {Hive::LocalMachine, ""}},
      {"hkey_local_machine\\SOFTWARE\\Vestrand\\", {Hive::LocalMachine, "SOFTWARE\\Vestrand"}},
      {"HKCR\\CLSID", {Hive::ClassesRoot, "CLSID"}},
      {"HKEY_CLASSES_ROOT\\TypeLib\\{1}\\1.0", {Hive::ClassesRoot, "TypeLib\\{1}\\1.0"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseKeyName(c.text), c.expected) << c.text;
}

TEST(KeyNameTest, RejectsUnknownRootsAndEmptyComponents) {
  // Covers empty text, an unsupported root, a root with extra letters, a UNC-style name, and
  // doubled backslashes at the end, at the start of the path and inside it.
  for (const char* text : {"", "HKCU\\Software", "HKLMX", "\\\\host\\HKLM\\A", "HKLM\\\\", "HKLM\\\\A", "HKLM\\A\\\\B",
                           "HKLM\\A\\\\"}) {
    EXPECT_THROW(ParseKeyName(text), std::invalid_argument) << text;
  }
}

TEST(KeyNameTest, BuildsFullNamesAndSplitsOffTheLastComponent) {
  const KeyName root{Hive::ClassesRoot, ""};
  EXPECT_EQ(FullKeyName(root), "HKEY_CLASSES_ROOT");
  const KeyName key = SubKey(SubKey(root, "CLSID"), "{X}");
  EXPECT_EQ(FullKeyName(key), "HKEY_CLASSES_ROOT\\CLSID\\{X}");
  const auto [parent, leaf] = SplitParent(key);
  EXPECT_EQ(parent, (KeyName{Hive::ClassesRoot, "CLSID"}));
  EXPECT_EQ(leaf, "{X}");
  // Splitting a one-component key gives back the root.
  EXPECT_EQ(SplitParent(parent).first, root);
}

}  // namespace
}  // namespace qx::qxreg
