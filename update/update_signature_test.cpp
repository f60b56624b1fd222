#include "update/update_signature.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "update/minisign_verify.h"
#include "update/test_folder.h"

namespace qx {
namespace {

// Signatures made by the minisign tool, as the README tells a release to be signed.
class UpdateSignature : public ::testing::Test {
 protected:
  void SetUp() override {
    Run("-G -W -p " + folder_.Path() + "release.pub -s " + folder_.Path() + "release.key");
    file_ = folder_.Write("New_QXThumbwell", "an old program with known faults\n");
  }

  static void Run(const std::string& arguments) {
    const std::string command = std::string(MINISIGN) + " -q " + arguments + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  // The file's signature with this trusted comment; none given, minisign's own.
  std::string SignedAs(const std::string& comment) {
    Run("-S -W -s " + folder_.Path() + "release.key -m " + file_ +
        (comment.empty() ? "" : " -t '" + comment + "'"));
    return folder_.Read("New_QXThumbwell.minisig");
  }

  // The reason the file offered as `version` is refused, or "" when it is not.
  std::string Reason(const std::string& signature, int version) {
    try {
      VerifyUpdateSignature(folder_.Read("release.pub"), signature, file_, version);
      return "";
    } catch (const SignatureError& e) {
      return e.what();
    }
  }

  test::TestFolder folder_;
  std::string file_;
};

TEST_F(UpdateSignature, AcceptsOnlyTheVersionTheSignatureNames) {
  EXPECT_EQ(SignedVersionComment(1001), "QXThumbwell 1001");
  const std::string old_release = SignedAs("QXThumbwell 1000");
  EXPECT_EQ(Reason(old_release, 1000), "");
  EXPECT_EQ(Reason(old_release, 1001), "the signature is for \"QXThumbwell 1000\", not for \"QXThumbwell 1001\"");
  EXPECT_EQ(Reason(SignedAs("QXThumbwell 1001"), 1001), "");
  EXPECT_EQ(Reason(SignedAs("QXThumbwell -5"), -5), "");
}

TEST_F(UpdateSignature, RefusesCommentsThatOnlyResembleTheVersion) {
  for (const std::string comment : {"QXThumbwell 10010", "QXThumbwell 1001 beta", "qxthumbwell 1001",
                                    "OtherProgram 1001", "QXThumbwell  1001", "QXThumbwell 01001", "1001"}) {
    SCOPED_TRACE(comment);
    EXPECT_EQ(Reason(SignedAs(comment), 1001), "the signature is for \"" + comment + "\", not for \"QXThumbwell 1001\"");
  }
  // minisign's default comment names the file and its time, not a version.
  EXPECT_NE(Reason(SignedAs(""), 1001).find("not for \"QXThumbwell 1001\""), std::string::npos);
}

TEST_F(UpdateSignature, ABadSignatureIsRefusedBeforeItsComment) {
  const std::string signature = SignedAs("QXThumbwell 1001");
  folder_.Write("New_QXThumbwell", "another program\n");
  EXPECT_EQ(Reason(signature, 1001), "the signature does not match the file");
}

}  // namespace
}  // namespace qx
