#pragma once
// The double's exports as a test process reaches them: resolved by name from a VDXFR.dll it has loaded.
#include <windows.h>

#include <stdexcept>

class XfrExports {
protected:
    // Throws std::runtime_error, naming the export, when the module has no such export.
    template <class F> static void bind(HMODULE module, F& function, const char* name) {
        function = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
        if (function == nullptr) throw std::runtime_error(name);
    }
};
