// SHA-256 over OpenSSL's libcrypto, opened at the first digest (module_loader.h): most
// commands never hash anything, and libcrypto was the largest library every start mapped.
#pragma once

#include <cstddef>
#include <string>

namespace quorvia::text {

// A digest fed in pieces (files read in blocks).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, std::size_t size);
  // Lowercase hexadecimal; ends the digest.
  std::string hexdigest();

 private:
  void* context_;
};

}  // namespace quorvia::text
