// Detached Ed25519 signatures in minisign's formats: a public key is
// base64 of "Ed" + key id (8 bytes) + key (32 bytes); a signature file is an
// untrusted comment line, base64 of "Ed" or "ED" (the file's BLAKE2b-512
// hash signed) + key id + signature (64 bytes), a trusted comment line and
// base64 of the signature over the file signature and the trusted comment.
#pragma once

#include <stdexcept>
#include <string>

namespace qx {

class SignatureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Accepts the key's base64 alone or the whole public-key file. Throws
// SignatureError with a plain reason unless the signature is one of the
// key's, made over the file's contents, with an intact trusted comment;
// returns that trusted comment.
std::string VerifyMinisign(const std::string& public_key, const std::string& signature, const std::string& file_path);

}  // namespace qx
