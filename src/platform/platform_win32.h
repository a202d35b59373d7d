// Pieces of the Windows platform layer that its checks call directly.
#pragma once

#include <cstdint>
#include <string>

namespace tmu {

// UTF-8 text to the UTF-16 text of a wide Win32 call, and back.
std::wstring Wide(const std::string& text);
std::string Narrow(const std::wstring& text);

// The text of a Win32 error code or HRESULT as the system words it, without the line break it
// ends in; "" when the system has none.
std::string SystemMessage(unsigned long code);

// The name of the session-wide mutex that guards against a second instance of the program at
// exePath: the path folded to upper case and hashed, since a kernel object name cannot hold "\".
std::wstring InstanceMutexName(const std::wstring& exePath);

// The runtime error number for a failed file deletion with this Win32 error code.
std::int32_t DeleteErrorNumber(unsigned long win32Error);

// The registry key (under HKEY_CURRENT_USER) of one section of the per-user settings store.
std::wstring SettingsKeyPath(const std::string& appName, const std::string& section);

}  // namespace tmu
