/*
 * Tests reading resources from built files: the hex key of a translation, the message tables
 * linked into this test program, the version resource of a library built with resources, and a
 * nullopt result for files that have none or are cut short.
 */
#include "platform/resources/resources.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace qx::res {
namespace {
namespace fs = std::filesystem;

// Built with qx_add_resources in this folder's CMakeLists.txt.
const fs::path kTestLibrary = QXRES_TESTLIB;

// TableKey puts the language before the code page, each as four upper-case hex digits, so {0x0409,
// 0x04E4} gives "040904E4".
TEST(Resources, TableKeyIsEightUpperCaseHexDigits) {
  EXPECT_EQ(TableKey({0x0409, 0x04E4}), "040904E4");
  EXPECT_EQ(TableKey({0x0C0A, 0x04B0}), "0C0A04B0");
  EXPECT_EQ(TableKey({0xFFFF, 0x0000}), "FFFF0000");
}

TEST(Resources, ReadsTheMessageTablesOfThisProgram) {
  const auto own = ReadResources("/proc/self/exe");
  ASSERT_TRUE(own);
  // FindMessage takes a table number, a language id and an event id; all three ids here are
  // expected to give the same text.
  for (std::uint32_t eventId : {0x40020001u, 0x80020003u, 0xC0020002u})
    EXPECT_EQ(own->FindMessage(1, 1033, eventId), "%1\r\n") << std::hex << eventId;
  // The expected text keeps backslash, tab, percent, quotes and dollar sign exactly as written,
  // with nothing expanded.
  EXPECT_EQ(own->FindMessage(2, 1031, 7), "C:\\Temp\t100% \"quoted\" $HOME");
  // Each miss changes one key of a known hit: an id absent from table 1, language 1031 in table 1,
  // then language 1033 in table 2.
  EXPECT_EQ(own->FindMessage(1, 1033, 0x40020002), std::nullopt);
  EXPECT_EQ(own->FindMessage(1, 1031, 0x40020001), std::nullopt);
  EXPECT_EQ(own->FindMessage(2, 1033, 7), std::nullopt);
}

TEST(Resources, ReadsTheVersionResourceOfALibrary) {
  const auto resources = ReadResources(kTestLibrary);
  ASSERT_TRUE(resources);
  // The library carries only a version resource, so the map of message tables is empty rather than
  // absent.
  EXPECT_TRUE(resources->messageTables.empty());
  ASSERT_TRUE(resources->version);
  const VersionResource& version = *resources->version;
  EXPECT_EQ(version.translations, (std::vector<Translation>{{0x0409, 0x04E4}}));
  const StringTable expected = {
      {"Comments", "Read back by tests"},
      {"CompanyName", "Vestrand"},
      {"FileDescription", "Resource test library"},
      {"FileVersion", "1.0.2.4"},
      {"InternalName", "qxres_testlib"},
      {"LegalCopyright", "Copyright (C) Vestrand"},
      {"LegalTrademarks", "Thumbwell(TM)"},
      {"OriginalFilename", kTestLibrary.filename().string()},
      {"PrivateBuild", "Built by tests"},
      {"ProductName", "Thumbwell"},
      {"ProductVersion", "1.0.2"},
      {"SpecialBuild", "Special test build"},
  };
  EXPECT_EQ(version.stringTables, (std::map<std::string, StringTable>{{"040904E4", expected}}));
}

TEST(Resources, FilesWithoutResourcesHaveNone) {
  // A program without resources, a path that does not exist and a plain source file all give
  // nullopt, not an exception.
  EXPECT_EQ(ReadResources("/bin/true"), std::nullopt);
  EXPECT_EQ(ReadResources("/nonexistent/file"), std::nullopt);
  EXPECT_EQ(ReadResources(__FILE__), std::nullopt);
}

// The section headers sit at the end of a linked file, so every cut loses them.
TEST(Resources, TruncatedLibrariesHaveNone) {
  std::ifstream in(kTestLibrary, std::ios::binary);
  const std::string library{std::istreambuf_iterator<char>(in), {}};
  ASSERT_FALSE(library.empty());
  // The process id in the name keeps parallel runs of this test from writing the same copy.
  const fs::path copy = fs::temp_directory_path() / ("qx_res_" + std::to_string(::getpid()));
  // The step is 1 + size / 97, so about 97 cuts spread over the whole file; the first is the empty
  // file and the last is always short of the full size.
  for (std::size_t size = 0; size < library.size(); size += 1 + library.size() / 97) {
    std::ofstream(copy, std::ios::binary | std::ios::trunc) << library.substr(0, size);
    EXPECT_EQ(ReadResources(copy), std::nullopt) << size;
  }
  fs::remove(copy);
}

}  // namespace
}  // namespace qx::res
