// A downloaded program is installed only when its signature names what it
// was offered as: the trusted comment must be "QXThumbwell <version>", so a
// validly signed older program cannot be passed off as a newer version.
#pragma once

#include <string>

namespace qx {

// The trusted comment a program offered as `version` must be signed with.
std::string SignedVersionComment(int version);

// Throws SignatureError with a plain reason unless the signature is one of
// the key's over the file and its trusted comment is SignedVersionComment(version).
void VerifyUpdateSignature(const std::string& public_key, const std::string& signature,
                           const std::string& file_path, int version);

}  // namespace qx
