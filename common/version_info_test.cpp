/*
 * Checks VersionInfo against test libraries built with version resources, against files that have
 * none, and against the test program itself, whose own resource the constructor reads.
 */
#include "common/version_info.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace qx {
namespace {

// Built with qx_add_resources in platform/resources.
const std::string kTestLibrary = QXRES_TESTLIB;
// Lists two translations, and the expectations come from the first one listed.
const std::string kTwoLanguageLibrary = QXRES_TWOLANG_TESTLIB;
const std::string kNotAvailable = "<info not available>";

// Same order as VersionInfo::kEntries, so the expected vectors line up entry by entry.
std::vector<std::string> ElevenEntries(const VersionInfo& info) {
  return {info.Comments(),        info.CompanyName(),      info.FileDescription(),
          info.FileVersion(),     info.InternalName(),     info.LegalCopyright(),
          info.LegalTrademarks(), info.OriginalFilename(), info.PrivateBuild(),
          info.ProductName(),     info.ProductVersion()};
}

TEST(VersionInfo, ReadsTheElevenStandardEntries) {
  VersionInfo info;
  info.GetInfo(kTestLibrary);
  const std::vector<std::string> expected = {
      "Read back by tests", "Vestrand", "Resource test library", "1.0.2.4", "qxres_testlib",
      "Copyright (C) Vestrand", "Thumbwell(TM)", "libqxres_testlib.so", "Built by tests",
      "Thumbwell", "1.0.2"};
  EXPECT_EQ(ElevenEntries(info), expected);
  EXPECT_EQ(info.SpecialBuild(), "");  // the library has one, but it is not read
}

TEST(VersionInfo, ReadsTheFirstListedTranslationAndMissingEntriesAsEmpty) {
  VersionInfo info;
  info.GetInfo(kTwoLanguageLibrary);
  EXPECT_EQ(info.FileVersion(), "2.0");
  EXPECT_EQ(info.ProductName(), "Segunda");
  // An entry the first table lacks reads as "", not as "<info not available>".
  EXPECT_EQ(info.CompanyName(), "");
  EXPECT_EQ(info.ProductVersion(), "");
  EXPECT_EQ(info.SpecialBuild(), "");
}

TEST(VersionInfo, FilesWithoutVersionResourceReplaceEverything) {
  const auto text = std::filesystem::temp_directory_path() / "qx_version_info_text.txt";
  std::ofstream(text) << "FileVersion=9.9\n";
  // A plain text file, a program expected to carry no version resource, and a path that does not
  // exist must all give the same result.
  for (const std::string& path : {text.string(), std::string("/bin/true"),
                                  std::string("/nonexistent/QXThumbwell")}) {
    VersionInfo info;
    // A successful read first proves that a failing read overwrites every field.
    info.GetInfo(kTestLibrary);  // an earlier good read must not show through
    info.GetInfo(path);
    EXPECT_EQ(ElevenEntries(info), std::vector<std::string>(11, kNotAvailable)) << path;
    EXPECT_EQ(info.SpecialBuild(), "") << path;
  }
  std::filesystem::remove(text);
}

TEST(VersionInfo, CreationReadsTheRunningProgram) {
  const VersionInfo info;
  // These values come from the resource built into this test program.
  EXPECT_EQ(info.FileVersion(), "7.6.5.4");
  EXPECT_EQ(info.ProductVersion(), "7.6");
  EXPECT_EQ(info.OriginalFilename(), "version_info_test");
  EXPECT_EQ(info.LegalTrademarks(), "");
}

}  // namespace
}  // namespace qx
