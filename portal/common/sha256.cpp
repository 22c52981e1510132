// SHA-256 digests as lowercase hexadecimal text: file hashes and the identity
// keys of derived rows are built on these (OpenSSL EVP, its library opened at the
// first digest).
#include "portal/common/sha256.h"

#include <openssl/evp.h>
#include <openssl/opensslv.h>

#include <stdexcept>
#include <string>

#include "portal/common/module_loader.h"
#include "portal/common/text.h"

namespace quorvia::text {

namespace {

// The calls of libcrypto the digests use, bound by name.
struct Crypto {
  decltype(&EVP_sha256) sha256 = nullptr;
  decltype(&EVP_Digest) digest = nullptr;
  decltype(&EVP_MD_CTX_new) context_new = nullptr;
  decltype(&EVP_MD_CTX_free) context_free = nullptr;
  decltype(&EVP_DigestInit_ex) init = nullptr;
  decltype(&EVP_DigestUpdate) update = nullptr;
  decltype(&EVP_DigestFinal_ex) final = nullptr;
};

Crypto load() {
  portal::LibraryBinder library("libcrypto.so." + std::to_string(OPENSSL_SHLIB_VERSION), "Die Bibliothek libcrypto");
  Crypto crypto;
  library.bind("EVP_sha256", crypto.sha256);
  library.bind("EVP_Digest", crypto.digest);
  library.bind("EVP_MD_CTX_new", crypto.context_new);
  library.bind("EVP_MD_CTX_free", crypto.context_free);
  library.bind("EVP_DigestInit_ex", crypto.init);
  library.bind("EVP_DigestUpdate", crypto.update);
  library.bind("EVP_DigestFinal_ex", crypto.final);
  library.require_all();
  return crypto;
}

const Crypto& crypto() {
  // A failed load throws out of the initialiser, so the next call tries again.
  static const Crypto table = load();
  return table;
}

std::string hex(const unsigned char* bytes, unsigned int length) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int k = 0; k < length; ++k) {
    out.push_back(HEX[bytes[k] >> 4]);
    out.push_back(HEX[bytes[k] & 0x0F]);
  }
  return out;
}

}  // namespace

std::string sha256_hex(std::string_view data) {
  const Crypto& api = crypto();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (api.digest(data.data(), data.size(), digest, &length, api.sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 konnte nicht berechnet werden.");
  return hex(digest, length);
}

Sha256::Sha256() : context_(nullptr) {
  const Crypto& api = crypto();
  EVP_MD_CTX* context = api.context_new();
  if (!context || api.init(context, api.sha256(), nullptr) != 1) {
    api.context_free(context);
    throw std::runtime_error("SHA-256 nicht verfügbar");
  }
  context_ = context;
}

Sha256::~Sha256() { crypto().context_free(static_cast<EVP_MD_CTX*>(context_)); }

void Sha256::update(const void* data, std::size_t size) {
  if (size && crypto().update(static_cast<EVP_MD_CTX*>(context_), data, size) != 1)
    throw std::runtime_error("SHA-256 fehlgeschlagen");
}

std::string Sha256::hexdigest() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (crypto().final(static_cast<EVP_MD_CTX*>(context_), out, &length) != 1)
    throw std::runtime_error("SHA-256 fehlgeschlagen");
  return hex(out, length);
}

}  // namespace quorvia::text
