/*
 * Tests the version number taken from a version resource, the packed file date used when there is
 * none, and the result for a missing file.
 */
#include "update/program_version.h"

#include <sys/time.h>

#include <ctime>

#include <gtest/gtest.h>

#include "platform/system/system_info.h"
#include "update/test_folder.h"

namespace qx {
namespace {

void SetLocalModificationTime(const std::string& path, int year, int month, int day, int hour, int minute,
                              int second) {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  // -1 lets mktime decide whether summer time applies on that date, so localtime_r gives back the
  // same fields.
  local.tm_isdst = -1;
  // utimes takes the access time, then the modification time; both get the same instant.
  const timeval times[2] = {{std::mktime(&local), 0}, {std::mktime(&local), 0}};
  ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

TEST(ProgramVersion, ProductVersionWithoutDots) {
  // This test program carries ProductVersion "1.00.0".
  EXPECT_EQ(ProgramVersionNumber(sys::ModuleFileName()), 1000);
}

TEST(ProgramVersion, WithoutVersionResourceThePackedFileDate) {
  test::TestFolder folder;
  const std::string file = folder.Write("QXThumbwell", "no resources here");
  SetLocalModificationTime(file, 2024, 3, 5, 14, 7, 9);
  // 2024 - 1980 gives 44 years, and 9 seconds halve to 4.
  const std::int32_t expected = 44 << 25 | 3 << 21 | 5 << 16 | 14 << 11 | 7 << 5 | 4;
  EXPECT_EQ(GetFileDateStamp(file), expected);
  EXPECT_EQ(ProgramVersionNumber(file), expected);
  // Above any offered number such as 1001, so such a file is never replaced.
  EXPECT_GT(ProgramVersionNumber(file), 1001);
}

TEST(ProgramVersion, AMissingFileIsOne) {
  EXPECT_EQ(GetFileDateStamp("/nonexistent/QXThumbwell"), 1);
  EXPECT_EQ(ProgramVersionNumber("/nonexistent/QXThumbwell"), 1);
}

}  // namespace
}  // namespace qx
