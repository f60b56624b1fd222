/*
 * Tests VerifyMinisign on keys and signatures the minisign command makes in a fresh folder per
 * test. SetUp creates key pairs a and b and signs one program file with key a in two forms. Each
 * test turns the outcome into text through Reason, which gives an empty string on success or the
 * thrown reason, and compares that text.
 */
#include "update/minisign_verify.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "update/test_folder.h"

namespace qx {
namespace {

// Keys and signatures made by the minisign tool itself, so the formats are
// the real ones and not our reading of them.
class MinisignVerify : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeKeyPair("a");
    MakeKeyPair("b");
    file_ = folder_.Write("New_QXThumbwell", "the new program\n");
    // Without -x, minisign writes the signature beside the file as "New_QXThumbwell.minisig",
    // which the tests read back; -W leaves the secret key without a password, so no prompt blocks.
    Run("-S -W -s " + folder_.Path() + "a.key -m " + file_);
    // -l makes the legacy form, written to legacy.minisig so it does not overwrite the default
    // one.
    Run("-S -l -W -s " + folder_.Path() + "a.key -x " + folder_.Path() + "legacy.minisig -m " + file_);
  }

  void MakeKeyPair(const std::string& name) {
    Run("-G -W -p " + folder_.Path() + name + ".pub -s " + folder_.Path() + name + ".key");
  }

  static void Run(const std::string& arguments) {
    const std::string command = std::string(MINISIGN) + " -q " + arguments + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  // The reason a verification gives, or "" when it passes.
  std::string Reason(const std::string& key, const std::string& signature) {
    try {
      VerifyMinisign(key, signature, file_);
      return "";
    } catch (const SignatureError& e) {
      return e.what();
    }
  }

  std::string KeyLine(const std::string& name) {
    const std::string pub = folder_.Read(name + ".pub");
    // The key is the .pub file's second line; its base64 of 2 + 8 + 32 = 42 bytes is exactly 56
    // characters.
    return pub.substr(pub.find('\n') + 1, 56);
  }

  test::TestFolder folder_;
  std::string file_;
};

TEST_F(MinisignVerify, AcceptsTheKeysOwnSignaturesInBothForms) {
  const std::string signature = folder_.Read("New_QXThumbwell.minisig");
  EXPECT_EQ(Reason(KeyLine("a"), signature), "");
  EXPECT_EQ(Reason(folder_.Read("a.pub"), signature), "");
  EXPECT_EQ(Reason(KeyLine("a"), folder_.Read("legacy.minisig")), "");
}

TEST_F(MinisignVerify, RejectsWhatIsNotTheKeysSignatureOfTheFile) {
  const std::string signature = folder_.Read("New_QXThumbwell.minisig");
  // The second line holds the signature's base64; its character 40 encodes bytes 30 to 32, past
  // the 10 bytes of "Ed" and the key id.
  const std::size_t sig_line = signature.find('\n') + 1;
  std::string tampered_signature = signature;
  // A character inside the signature bytes, well after "Ed" and the key id.
  tampered_signature[sig_line + 40] = tampered_signature[sig_line + 40] == 'A' ? 'B' : 'A';
  std::string tampered_comment = signature;
  // "\ntrusted comment: " is 18 characters long, so the "x" lands at the start of the comment text
  // and the line's prefix stays intact.
  tampered_comment.insert(signature.find("\ntrusted comment: ") + 18, "x");

  EXPECT_EQ(Reason(KeyLine("b"), signature), "the signature was made with another key");
  EXPECT_EQ(Reason(KeyLine("a"), tampered_signature), "the signature does not match the file");
  EXPECT_EQ(Reason(KeyLine("a"), tampered_comment), "the trusted comment does not match its signature");
  EXPECT_EQ(Reason("not a key", signature), "the public key is not in minisign's format");
  EXPECT_EQ(Reason(KeyLine("a"), ""), "the signature is not in minisign's format");
  EXPECT_EQ(Reason(KeyLine("a"), "<html>Not Found</html>"), "the signature is not in minisign's format");

  // The signed file is rewritten last, so the earlier checks ran on the contents that were signed.
  folder_.Write("New_QXThumbwell", "the new program, changed\n");
  EXPECT_EQ(Reason(KeyLine("a"), signature), "the signature does not match the file");
  EXPECT_EQ(Reason(KeyLine("a"), folder_.Read("legacy.minisig")), "the signature does not match the file");
}

}  // namespace
}  // namespace qx
