// SHA-256 digests as lowercase hexadecimal text: file hashes and the identity
// keys of derived rows are built on this one function (OpenSSL EVP).

#include <openssl/evp.h>

#include <stdexcept>

#include "portal/common/text.h"

namespace quorvia::text {

std::string sha256_hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 konnte nicht berechnet werden.");
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int k = 0; k < length; ++k) {
    out.push_back(HEX[digest[k] >> 4]);
    out.push_back(HEX[digest[k] & 0x0F]);
  }
  return out;
}

}  // namespace quorvia::text
