#pragma once
// Replaces one function that a loaded module imports, by rewriting the module's import address table
// entry, so that a test can make a platform or runtime call of the real module fail or count it
// without any hook in the module itself. The entry is restored when the patch ends.
#include <windows.h>

class ImportPatch {
public:
    // `library` as the module's import table names it ("KERNEL32.dll", "msvcrt.dll"), any case.
    ImportPatch(HMODULE module, const char* library, const char* function, const void* replacement);
    ~ImportPatch();
    ImportPatch(const ImportPatch&) = delete;
    ImportPatch& operator=(const ImportPatch&) = delete;

    // False when the module does not import that function.
    bool active() const { return slot_ != nullptr; }
    // The address the entry held before, for the replacement to call on.
    template <class F> F original() const { return reinterpret_cast<F>(original_); }
    // Puts the original back now; also done by the destructor, unless the module is gone by then.
    void restore();

private:
    void** slot_ = nullptr;
    void* original_ = nullptr;
};
