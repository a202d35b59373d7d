// The error convention: an error is a number and a description that travel to the trap of the
// procedure that catches them; the trap hands its own location to ErrorExit.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

namespace tmu {

// The current error, as the failing component reports it. Negative numbers are the database
// engine's own failures (HRESULT style); positive ones are runtime or ADO-style misuse errors.
struct VbError {
  std::int32_t number = 0;
  std::string description;

  VbError() = default;
  VbError(std::int32_t n, std::string d) : number(n), description(std::move(d)) {}
};

// The program's end (EndProgram), on its way to Main with the exit status. Deliberately not
// derived from std::exception and not a VbError, so that no trap swallows it.
struct ProgramEnded {
  int exitCode = 0;
};

// Runtime error numbers of the updater itself, with the texts a Japanese user sees for them.
namespace rt {
constexpr std::int32_t kInvalidCall = 5;
constexpr std::int32_t kOverflow = 6;
constexpr std::int32_t kOutOfMemory = 7;
constexpr std::int32_t kTypeMismatch = 13;
constexpr std::int32_t kFileNotFound = 53;
constexpr std::int32_t kDeviceIO = 57;
constexpr std::int32_t kFileAlreadyExists = 58;
constexpr std::int32_t kDiskFull = 61;
constexpr std::int32_t kTooManyFiles = 67;
constexpr std::int32_t kPermissionDenied = 70;
constexpr std::int32_t kPathFileAccess = 75;
constexpr std::int32_t kPathNotFound = 76;
constexpr std::int32_t kObjectNotSet = 91;
constexpr std::int32_t kInvalidUseOfNull = 94;

// The description that goes with one of the numbers above ("" for an unknown number).
const char* Description(std::int32_t number);
VbError Error(std::int32_t number);
[[noreturn]] void Raise(std::int32_t number);
}  // namespace rt

// Turns whatever was thrown into the current error (standard-library exceptions included), so
// that a trap never lets a crash through. Rethrows ProgramEnded unchanged.
VbError CurrentError(std::exception_ptr e);

}  // namespace tmu
