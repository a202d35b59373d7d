#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>

#include "base/error.h"
#include "database/sqlite/pbkdf2.h"

namespace tmu {

std::vector<unsigned char> Pbkdf2HmacSha256(std::string_view password, std::string_view salt,
                                            unsigned iterations, std::size_t length) {
  std::vector<unsigned char> key(length);
  if (password.size() > INT_MAX || salt.size() > INT_MAX || iterations > INT_MAX ||
      length > INT_MAX ||
      PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()),
                        static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                        static_cast<int>(length), key.data()) != 1)
    throw VbError(rt::kInvalidCall, rt::Description(rt::kInvalidCall));
  return key;
}

std::vector<unsigned char> RandomBytes(std::size_t count) {
  std::vector<unsigned char> bytes(count);
  if (count > INT_MAX || RAND_bytes(bytes.data(), static_cast<int>(count)) != 1)
    throw VbError(rt::kInvalidCall, rt::Description(rt::kInvalidCall));
  return bytes;
}

}  // namespace tmu
