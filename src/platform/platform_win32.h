// Pieces of the Windows platform layer that its checks call directly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tmu {

// UTF-8 text to the UTF-16 text of a wide Win32 call, and back.
std::wstring Wide(const std::string& text);
std::string Narrow(const std::wstring& text);

// The text of a Win32 error code or HRESULT as the system words it, without the line break it
// ends in; "" when the system has none.
std::string SystemMessage(unsigned long code);

// The name of the machine-wide mutex that guards against a second instance of the program at
// exePath: the path folded to upper case and hashed, since a kernel object name cannot hold "\".
std::wstring InstanceMutexName(const std::wstring& exePath);

// Whether a failed open for reading says only that no readable file is there (absent, a path
// that leads nowhere or is malformed, no permission, a sharing or lock violation, a drive not
// ready, a network path not reachable); any other failure (an I/O error of the device) is an
// error of its own.
bool OpenFailureMeansNoFile(unsigned long win32Error);

// The runtime error number for a failed file deletion with this Win32 error code.
std::int32_t DeleteErrorNumber(unsigned long win32Error);

// The registry key (under HKEY_CURRENT_USER) of one section of the per-user settings store.
std::wstring SettingsKeyPath(const std::string& appName, const std::string& section);

// The runtime error number for a failed file call (making folders, copying, renaming) with this
// Win32 error code.
std::int32_t FileErrorNumber(unsigned long win32Error);
// The runtime error number for a failed read or write of an open file: 61 for a full disk, 57
// for any other failure.
std::int32_t TransferErrorNumber(unsigned long win32Error);

// --- UAC file virtualization: the pure part of Platform::VirtualStoreOf ---

// Whether UAC virtualizes file writes, from the values EnableLUA and EnableVirtualization of
// HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Policies\System (nullopt: no such DWORD).
bool VirtualizationPolicyOn(std::optional<unsigned long> enableLua,
                            std::optional<unsigned long> enableVirtualization);

// Whether a full path lies in a folder or below it: whole components, letter case aside.
bool PathIsUnder(const std::wstring& path, const std::wstring& folder);

// Whether virtualization leaves a file of this name alone whatever its folder (program files).
bool ExcludedFromVirtualization(const std::wstring& path);

// The per-user copy of a full path with a drive letter: the path without its drive under
// <localAppData>\VirtualStore; "" for a path without a drive letter.
std::wstring VirtualStorePath(const std::wstring& localAppData, const std::wstring& fullPath);

// Whose local application data folder holds the copies that the desktop's user gets.
enum class StoreOwner {
  kThisProcess,  // the desktop's user runs this process
  kShellUser,    // another account (an administrator's password given to elevate)
  kUnknown,
};
// shellFound: the desktop has a shell window with a process; sameUser: that process's user is
// this process's (its token read); elevated: this process runs with a full administrator's token.
StoreOwner DesktopStoreOwner(bool shellFound, bool sameUser, bool elevated);

}  // namespace tmu
