// The cryptography of the database password verifier, taken from the system (OpenSSL on Linux,
// CNG on Windows): PBKDF2 with HMAC-SHA-256, so that a verifier written on one platform checks
// on the other, and random bytes for salts.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace tmu {

// The derived key of `length` bytes. Throws VbError when the system refuses the derivation.
std::vector<unsigned char> Pbkdf2HmacSha256(std::string_view password, std::string_view salt,
                                            unsigned iterations, std::size_t length);

// Bytes from the system's cryptographic random source. Throws VbError when it fails.
std::vector<unsigned char> RandomBytes(std::size_t count);

}  // namespace tmu
