/*
 * Checks ReadOfferedVersion against a table of descriptions. Each one is written to the same file
 * in a temporary folder and read with fallback 1000, so an expected 1000 means the running version
 * is kept and no update follows.
 */
#include "update/version_description.h"

#include <gtest/gtest.h>

#include "update/test_folder.h"

namespace qx {
namespace {

struct Case {
  const char* description;
  int expected;
};

TEST(OfferedVersion, ReadsTheInitialisationFileAsWindowsDoes) {
  // Duplicates: within the section the first key wins (1001, not 5), and a second section of the
  // same name is never read (5).
  const Case cases[] = {
      {"[Programversion]\nversionsnummer=1001\n", 1001},
      {"\xEF\xBB\xBF[ programversion ]\r\n  VersionsNummer = 1001 \r\n", 1001},
      {"[Programversion]\nversionsnummer=0x3E9\n", 1001},
      {"[Programversion]\nversionsnummer=$3e9\n", 1001},
      {"[Programversion]\nversionsnummer=\"1001\"\n", 1001},
      {"[Other]\nx=1\n[Programversion]\nversionsnummer=1001\nversionsnummer=5\n", 1001},
      {"[Programversion]\nversionsnummer=5\n[Programversion]\nversionsnummer=1001\n", 5},
      // No section, no key, no number: the running version, so no update.
      {"[Other]\nversionsnummer=1001\n", 1000},
      {"[Programversion]\nversion=1001\n", 1000},
      {"[Programversion]\n;versionsnummer=1001\n", 1000},
      {"[Programversion]\nversionsnummer=1.0.1\n", 1000},
      {"[Programversion]\nversionsnummer=\n", 1000},
      {"[Programversion]\nx=1\n[Other]\nversionsnummer=1001\n", 1000},
      {"<html>Not Found</html>", 1000},
  };
  test::TestFolder folder;
  for (const Case& c : cases) {
    EXPECT_EQ(ReadOfferedVersion(folder.Write("v.txt", c.description), 1000), c.expected) << c.description;
  }
  // A file that cannot be opened also gives the fallback.
  EXPECT_EQ(ReadOfferedVersion(folder.Path() + "missing.txt", 1000), 1000);
}

}  // namespace
}  // namespace qx
