// PBKDF2 with HMAC-SHA-256, taken from the system's cryptography (OpenSSL on Linux, CNG on
// Windows), so that a verifier written on one platform checks on the other.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace tmu {

// The derived key of `length` bytes. Throws VbError when the system refuses the derivation.
std::vector<unsigned char> Pbkdf2HmacSha256(std::string_view password, std::string_view salt,
                                            unsigned iterations, std::size_t length);

}  // namespace tmu
