// The Win32 headers for the project's *_win32.cpp files. windows.h turns some names into macros
// (DeleteFile, MessageBox) that are also member names of the project's interfaces; those macros
// are removed here, and the code calls the wide functions by their full names.
#pragma once

#include <windows.h>

#undef DeleteFile
#undef MessageBox
#undef GetMessage
#undef CreateWindow
