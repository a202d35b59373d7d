#include "platform/win32_api.h"
// bcrypt.h needs the types of windows.h first.
#include <bcrypt.h>

#include <cstdint>

#include "base/error.h"
#include "database/sqlite/pbkdf2.h"

namespace tmu {

namespace {

[[noreturn]] void RaiseStatus(NTSTATUS status) {
  throw VbError(static_cast<std::int32_t>(status), rt::Description(rt::kInvalidCall));
}

}  // namespace

std::vector<unsigned char> Pbkdf2HmacSha256(std::string_view password, std::string_view salt,
                                            unsigned iterations, std::size_t length) {
  if (password.size() > 0xFFFFFFFFu || salt.size() > 0xFFFFFFFFu || length > 0xFFFFFFFFu ||
      iterations == 0)
    RaiseStatus(static_cast<NTSTATUS>(0xC000000DL));  // STATUS_INVALID_PARAMETER
  BCRYPT_ALG_HANDLE alg = nullptr;
  NTSTATUS status = ::BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr,
                                                  BCRYPT_ALG_HANDLE_HMAC_FLAG);
  if (status < 0) RaiseStatus(status);
  std::vector<unsigned char> key(length);
  // CNG wants writable pointers even for empty inputs.
  unsigned char none = 0;
  auto bytes = [&none](std::string_view s) {
    return s.empty() ? &none : reinterpret_cast<PUCHAR>(const_cast<char*>(s.data()));
  };
  status =
      ::BCryptDeriveKeyPBKDF2(alg, bytes(password), static_cast<ULONG>(password.size()),
                              bytes(salt), static_cast<ULONG>(salt.size()), iterations,
                              key.empty() ? &none : key.data(), static_cast<ULONG>(key.size()), 0);
  ::BCryptCloseAlgorithmProvider(alg, 0);
  if (status < 0) RaiseStatus(status);
  return key;
}

std::vector<unsigned char> RandomBytes(std::size_t count) {
  std::vector<unsigned char> bytes(count);
  if (count == 0) return bytes;
  if (count > 0xFFFFFFFFu) RaiseStatus(static_cast<NTSTATUS>(0xC000000DL));
  const NTSTATUS status = ::BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(count),
                                            BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status < 0) RaiseStatus(status);
  return bytes;
}

}  // namespace tmu
