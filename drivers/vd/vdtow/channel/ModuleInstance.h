#pragma once
#include <windows.h>

#include <string>

// This module's own handle, whichever process or host loaded it.
HMODULE thisModule();

// The folder that holds this module, with a trailing backslash; empty when it cannot be told.
std::wstring moduleDirectory();
