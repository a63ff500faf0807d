// Digests, checksums and encodings of content, through OpenSSL's libcrypto
// and zlib.
#pragma once

#include <string>
#include <string_view>

namespace tandrel {

// Base64 with the standard alphabet and "=" padding, on one line.
std::string base64Encode(std::string_view bytes);
// Appends the base64 text of `bytes` to `out`. Pieces whose sizes are
// multiples of three, appended in turn, make the text of the whole.
void appendBase64(std::string& out, std::string_view bytes);

// The CRC-32 of `bytes` (zlib's) as 8 lower-case hexadecimal digits: the
// checksum the state files carry. It tells any damage confined to 32 bits in
// a row, a changed or lost byte included, from the record that was written.
std::string crc32Hex(std::string_view bytes);

// The SHA-512 digest of `bytes`, base64-encoded (88 characters).
std::string sha512Base64(std::string_view bytes);

// The same digest of content that arrives in pieces.
class Sha512 {
 public:
  Sha512();
  ~Sha512();
  Sha512(const Sha512&) = delete;
  Sha512& operator=(const Sha512&) = delete;
  void update(std::string_view bytes);
  std::string base64();  // once, after the last update

 private:
  void* ctx_;  // EVP_MD_CTX*
};

}  // namespace tandrel
