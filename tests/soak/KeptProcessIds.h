#pragma once
// Under Wine a program's apartments are reached by names made of its process and thread ids, and a
// program that called into one keeps its connection after that program has ended: a new program that is
// given the same ids is not reached then (the drop target of a new sink never answers, about once in a
// few hundred drops). An id is given again only once its process object is gone, so a run of many drops
// into programs that end holds a handle of each of them.
#include <windows.h>

#include <vector>

namespace soak {

class KeptProcessIds {
public:
    KeptProcessIds() = default;
    ~KeptProcessIds() {
        for (HANDLE process : handles_)
            CloseHandle(process);
    }
    KeptProcessIds(const KeptProcessIds&) = delete;
    KeptProcessIds& operator=(const KeptProcessIds&) = delete;

    // Keeps the id of a started program (null: none was started).
    void keep(HANDLE process) {
        HANDLE own = nullptr;
        if (process != nullptr &&
            DuplicateHandle(GetCurrentProcess(), process, GetCurrentProcess(), &own, SYNCHRONIZE, FALSE, 0))
            handles_.push_back(own);
    }
    // The handles held for it, which a count of this process's handles includes.
    DWORD count() const { return static_cast<DWORD>(handles_.size()); }

private:
    std::vector<HANDLE> handles_;
};

} // namespace soak
