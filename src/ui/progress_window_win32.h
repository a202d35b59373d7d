// How the Win32 form of frmMain names its parts, for programs that look at it from outside.
#pragma once

namespace tmu::win32form {

constexpr const wchar_t* kClassName = L"TollMasterUpdateProgress";
// The hidden application window that owns the form.
constexpr const wchar_t* kApplicationClassName = L"TollMasterUpdateApplication";
// Control identifiers of the child windows.
constexpr int kLblText = 101;
constexpr int kProgressBar = 102;
constexpr int kLblStart = 103;
constexpr int kLblEnd = 104;
// The bar control's integer range onto which the single-precision Min to Max is mapped.
constexpr int kBarSteps = 10000;

}  // namespace tmu::win32form
