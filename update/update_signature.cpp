/*
 * Checks the minisign signature first, so a bad signature gives its own reason. Only then does it
 * compare the returned trusted comment exactly with "QXThumbwell " plus the version in decimal.
 */
#include "update/update_signature.h"

#include "update/minisign_verify.h"

namespace qx {

std::string SignedVersionComment(int version) { return "QXThumbwell " + std::to_string(version); }

void VerifyUpdateSignature(const std::string& public_key, const std::string& signature,
                           const std::string& file_path, int version) {
  const std::string comment = VerifyMinisign(public_key, signature, file_path);
  const std::string expected = SignedVersionComment(version);
  if (comment != expected) {
    throw SignatureError("the signature is for \"" + comment + "\", not for \"" + expected + "\"");
  }
}

}  // namespace qx
