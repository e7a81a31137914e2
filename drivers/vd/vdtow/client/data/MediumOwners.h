#pragma once
// The scoped owner of a filled storage medium.
#include <windows.h>

#include <objidl.h>
#include <ole2.h>

// Gives a filled medium back with ReleaseStgMedium when the scope ends.
class StgMediumOwner {
public:
    explicit StgMediumOwner(STGMEDIUM& medium) : medium(medium) {}
    ~StgMediumOwner() { ReleaseStgMedium(&medium); }
    StgMediumOwner(const StgMediumOwner&) = delete;
    StgMediumOwner& operator=(const StgMediumOwner&) = delete;

private:
    STGMEDIUM& medium;
};
