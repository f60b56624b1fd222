/*
 * Checks the server request paths and the local file names an update run uses, including how a
 * Windows ".exe" name is shortened.
 */
#include "update/update_files.h"

#include <gtest/gtest.h>

namespace qx {
namespace {

TEST(UpdateFiles, ServerPathsKeepTheBlanksOfTheInstallationName) {
  const std::string license = "QXThumbwell on SRV01";
  // The blanks are kept in the path; escaping them is left to the HTTP client.
  EXPECT_EQ(VersionPath("QXThumbwell", license), "/$QXThumbwell$GENERELLVERSION$QXThumbwell on SRV01$");
  EXPECT_EQ(UpdatePath("QXThumbwell", license), "/$QXThumbwell$GENERELLUPDATE$QXThumbwell on SRV01$");
  EXPECT_EQ(SignaturePath("QXThumbwell", license), "/$QXThumbwell$GENERELLUPDATESIG$QXThumbwell on SRV01$");
}

TEST(UpdateFiles, LocalFilesBesideTheProgram) {
  const UpdateFiles files{"/opt/qx/", "QXThumbwell"};
  EXPECT_EQ(files.Program(), "/opt/qx/QXThumbwell");
  EXPECT_EQ(files.VersionFile(), "/opt/qx/QXThumbwell_version.txt");
  EXPECT_EQ(files.NewProgram(), "/opt/qx/New_QXThumbwell");
  EXPECT_EQ(files.OldProgram(), "/opt/qx/Old_QXThumbwell");
  // An upper-case extension is dropped for the version file as well.
  EXPECT_EQ((UpdateFiles{"/w/", "QXThumbwell.EXE"}.VersionFile()), "/w/QXThumbwell_version.txt");
}

TEST(UpdateFiles, PlatformProgramNameDropsOnlyAWindowsExtension) {
  EXPECT_EQ(PlatformProgramName("QXThumbwell.exe"), "QXThumbwell");
  EXPECT_EQ(PlatformProgramName("QXThumbwell.Exe"), "QXThumbwell");
  EXPECT_EQ(PlatformProgramName("QXThumbwell"), "QXThumbwell");
  // A name that is nothing but the extension stays whole rather than becoming empty.
  EXPECT_EQ(PlatformProgramName(".exe"), ".exe");
}

}  // namespace
}  // namespace qx
