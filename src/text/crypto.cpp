#include "text/crypto.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>

namespace tandrel {

std::string base64Encode(std::string_view bytes) {
  std::string out;
  appendBase64(out, bytes);
  return out;
}

void appendBase64(std::string& out, std::string_view bytes) {
  // EVP_EncodeBlock takes an int length: encode in pieces that are a
  // multiple of three bytes, so no padding appears inside the text.
  constexpr size_t kPiece = size_t{3} << 28;
  const size_t at = out.size();
  out.resize(at + 4 * ((bytes.size() + 2) / 3));
  auto* dst = reinterpret_cast<unsigned char*>(out.data() + at);
  for (size_t done = 0; done < bytes.size(); done += kPiece) {
    size_t n = std::min(kPiece, bytes.size() - done);
    dst += EVP_EncodeBlock(dst, reinterpret_cast<const unsigned char*>(bytes.data() + done),
                           static_cast<int>(n));
  }
}

std::string crc32Hex(std::string_view bytes) {
  uLong crc = crc32_z(0, nullptr, 0);
  crc = crc32_z(crc, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size());
  char text[9];
  std::snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(crc));
  return text;
}

namespace {

// The digest's implementation, looked up once: a lookup at every digest
// costs as much as hashing a small file.
const EVP_MD* sha512() {
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA512", nullptr);
  return md;
}

}  // namespace

Sha512::Sha512() : ctx_(EVP_MD_CTX_new()) {
  EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), sha512(), nullptr);
}

Sha512::~Sha512() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha512::update(std::string_view bytes) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), bytes.data(), bytes.size());
}

std::string Sha512::base64() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), digest, &len);
  return base64Encode(std::string_view(reinterpret_cast<const char*>(digest), len));
}

std::string sha512Base64(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, sha512(), nullptr);
  return base64Encode(std::string_view(reinterpret_cast<const char*>(digest), len));
}

}  // namespace tandrel
