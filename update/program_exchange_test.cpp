/*
 * Tests ExchangeProgramFile and RestoreProgramFile in a temporary folder holding a program file
 * with mode 0755 and a new file with mode 0600, so a copied mode is visible. Exchange uses the
 * standard name "QXThumbwell" and offered version 1001, and every log line is collected in logged_
 * for comparison.
 */
#include "update/program_exchange.h"

#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "update/test_folder.h"

namespace qx {
namespace {

class ProgramExchange : public ::testing::Test {
 protected:
  void SetUp() override {
    ::chmod(folder_.Write("QXThumbwell", "old program").c_str(), 0755);
    ::chmod(folder_.Write("New_QXThumbwell", "new program").c_str(), 0600);
  }

  bool Exchange(const std::string& program = "QXThumbwell") {
    return ExchangeProgramFile({folder_.Path(), program}, "QXThumbwell", 1001, log_);
  }

  test::TestFolder folder_;
  std::vector<std::string> logged_;
  UpdateLog log_ = [this](const std::string& m) { logged_.push_back(m); };
};

TEST_F(ProgramExchange, TheNewFileTakesThePlaceAndModeOfTheProgram) {
  // A leftover "Old_" file from an earlier update is removed to make room for the current program.
  folder_.Write("Old_QXThumbwell", "older program");
  EXPECT_TRUE(Exchange());
  EXPECT_EQ(folder_.Read("QXThumbwell"), "new program");
  EXPECT_EQ(folder_.Read("Old_QXThumbwell"), "old program");
  EXPECT_FALSE(folder_.Exists("New_QXThumbwell"));
  struct stat st {};
  ASSERT_EQ(::stat((folder_.Path() + "QXThumbwell").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_TRUE(logged_.empty());
}

TEST_F(ProgramExchange, AProgramUnderAnotherNameIsLeftAlone) {
  folder_.Write("New_Copy", "new program");
  ::chmod(folder_.Write("Copy", "old program").c_str(), 0755);
  EXPECT_FALSE(Exchange("Copy"));
  EXPECT_EQ(folder_.Read("Copy"), "old program");
  EXPECT_EQ(folder_.Read("New_Copy"), "new program");
  EXPECT_FALSE(folder_.Exists("Old_Copy"));
}

TEST_F(ProgramExchange, AFailedMoveIsLoggedAndTheProgramStays) {
  // "Old_" cannot be removed, so the program cannot move aside.
  std::filesystem::create_directories(folder_.Path() + "Old_QXThumbwell/busy");
  EXPECT_FALSE(Exchange());
  EXPECT_EQ(folder_.Read("QXThumbwell"), "old program");
  EXPECT_EQ(logged_, std::vector<std::string>{"Det gick inte att uppdatera QXThumbwell till version 1001; "
                                              "Could not rename file!"});
}

TEST_F(ProgramExchange, RestorePutsThePreviousProgramBackOnlyWhenMissing) {
  const UpdateFiles files{folder_.Path(), "QXThumbwell"};
  folder_.Write("Old_QXThumbwell", "previous program");
  RestoreProgramFile(files, "QXThumbwell", log_);
  // The program is still present, so the older "Old_" file is not moved over it.
  EXPECT_EQ(folder_.Read("QXThumbwell"), "old program");

  std::filesystem::remove(folder_.Path() + "QXThumbwell");
  RestoreProgramFile(files, "QXThumbwell", log_);
  EXPECT_EQ(folder_.Read("QXThumbwell"), "previous program");
  EXPECT_TRUE(logged_.empty());

  std::filesystem::remove(folder_.Path() + "QXThumbwell");
  // With both the program and "Old_" gone, the rename fails and is logged.
  RestoreProgramFile(files, "QXThumbwell", log_);
  EXPECT_EQ(logged_, std::vector<std::string>{"Error renaming oldQXThumbwell.exe to QXThumbwell"});
}

}  // namespace
}  // namespace qx
