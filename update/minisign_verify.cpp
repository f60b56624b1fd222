/*
 * Checks a file against minisign public key and signature texts and returns the signature's
 * trusted comment. Both texts are split into non-empty lines and base64-decoded, and their key ids
 * must match. The Ed25519 signature is then checked over the file, or over its BLAKE2b-512 hash
 * when the tag is 'ED'. Last, the global signature is checked over the signature bytes followed by
 * the trusted comment. Each failure throws SignatureError.
 */
#include "update/minisign_verify.h"

#include <sodium.h>

#include <array>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

namespace qx {
namespace {

constexpr std::size_t kKeyIdBytes = 8;
constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

using Bytes = std::vector<unsigned char>;

void InitSodium() {
  if (sodium_init() < 0) throw SignatureError("the signature library cannot be initialised");
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

Bytes Base64(const std::string& text, std::size_t size, const char* what) {
  Bytes bytes(size + 1);
  std::size_t length = 0;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      length != size) {
    throw SignatureError(std::string(what) + " is not in minisign's format");
  }
  bytes.resize(size);
  return bytes;
}

struct PublicKey {
  Bytes id;
  Bytes key;
};

PublicKey ParsePublicKey(const std::string& text) {
  const auto lines = Lines(text);
  std::string encoded;
  for (const std::string& line : lines) {
    // The last line that is not an untrusted comment is taken as the key.
    if (!line.starts_with(kUntrusted)) encoded = line;
  }
  // The layout is two tag bytes, then the key id, then the key.
  const Bytes raw = Base64(encoded, 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES, "the public key");
  if (raw[0] != 'E' || raw[1] != 'd') throw SignatureError("the public key is not an Ed25519 key");
  return {Bytes(raw.begin() + 2, raw.begin() + 2 + kKeyIdBytes), Bytes(raw.begin() + 2 + kKeyIdBytes, raw.end())};
}

struct Signature {
  bool prehashed = false;
  Bytes id;
  Bytes signature;
  std::string trusted_comment;
  Bytes global_signature;
};

Signature ParseSignature(const std::string& text) {
  const auto lines = Lines(text);
  // The order is fixed: untrusted comment, signature, trusted comment, global signature.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    throw SignatureError("the signature is not in minisign's format");
  }
  const Bytes raw = Base64(lines[1], 2 + kKeyIdBytes + crypto_sign_BYTES, "the signature");
  if (raw[0] != 'E' || (raw[1] != 'd' && raw[1] != 'D')) throw SignatureError("the signature is not an Ed25519 signature");
  Signature sig;
  sig.prehashed = raw[1] == 'D';
  sig.id.assign(raw.begin() + 2, raw.begin() + 2 + kKeyIdBytes);
  sig.signature.assign(raw.begin() + 2 + kKeyIdBytes, raw.end());
  // Drops the prefix, space included; Lines has already trimmed trailing spaces.
  sig.trusted_comment = lines[2].substr(kTrusted.size());
  sig.global_signature = Base64(lines[3], crypto_sign_BYTES, "the trusted comment's signature");
  return sig;
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw SignatureError("the downloaded file cannot be read");
  // The whole file is held in memory.
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes Blake2b512(const Bytes& data) {
  Bytes hash(crypto_generichash_BYTES_MAX);
  crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
  return hash;
}

bool Verified(const Bytes& signature, const Bytes& message, const Bytes& key) {
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), key.data()) == 0;
}

}  // namespace

std::string VerifyMinisign(const std::string& public_key, const std::string& signature, const std::string& file_path) {
  InitSodium();
  const PublicKey key = ParsePublicKey(public_key);
  const Signature sig = ParseSignature(signature);
  // Checked before the file is read, so a wrong key fails early with its own message.
  if (sig.id != key.id) throw SignatureError("the signature was made with another key");
  const Bytes file = ReadFile(file_path);
  if (!Verified(sig.signature, sig.prehashed ? Blake2b512(file) : file, key.key)) {
    throw SignatureError("the signature does not match the file");
  }
  // This binds the comment to this particular file signature, so it cannot be paired with another
  // one.
  Bytes global = sig.signature;
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (!Verified(sig.global_signature, global, key.key)) {
    throw SignatureError("the trusted comment does not match its signature");
  }
  return sig.trusted_comment;
}

}  // namespace qx
