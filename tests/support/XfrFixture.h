/*
 * Works on one shared double: SetUp and TearDown reset it, so faults and files scripted by one
 * test do not reach the next. The static helpers return plain values for a test to use: zeroed
 * fault records with the chosen fields set, file descriptors, and generated bytes for a file and
 * offset.
 */
#pragma once
// Tests against the VDXFR.dll double that the process imports: each starts from an empty double and
// leaves it so; helpers script faults and files.
#include <gtest/gtest.h>
#include <windows.h>

#include <shlobj.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "doubles/vdxfr/XfrContent.h"
#include "doubles/vdxfr/XfrDoubleClient.h"

class XfrFixture : public ::testing::Test {
protected:
    void SetUp() override { xfr().reset(); }
    void TearDown() override { xfr().reset(); }

    static XfrDouble& xfr() { return XfrDouble::get(); }

    static XfrDoubleFault fault(uint32_t call) {
        XfrDoubleFault f{};
        f.call = call;
        return f;
    }
    static XfrDoubleFault statusFault(uint32_t call, uint32_t status, uint32_t skip = 0, uint32_t times = 0) {
        XfrDoubleFault f = fault(call);
        f.status = status;
        f.skip = skip;
        f.times = times;
        return f;
    }
    static XfrDoubleFault hrFault(uint32_t call, HRESULT hr, uint32_t skip = 0, uint32_t times = 0) {
        XfrDoubleFault f = fault(call);
        f.replaceHr = 1;
        f.hr = hr;
        f.skip = skip;
        f.times = times;
        return f;
    }

    static FILEDESCRIPTORW fileDescriptor(const wchar_t* name, uint64_t size) {
        FILEDESCRIPTORW d{};
        d.dwFlags = FD_FILESIZE;
        // 0x100000005 splits into high 1 and low 5.
        d.nFileSizeHigh = static_cast<DWORD>(size >> 32);
        d.nFileSizeLow = static_cast<DWORD>(size);
        // Copies at most MAX_PATH - 1 characters, so the zeroed last one still ends a longer name.
        wcsncpy(d.cFileName, name, MAX_PATH - 1);
        return d;
    }

    static std::vector<uint8_t> generated(uint32_t file, uint64_t offset, size_t length) {
        std::vector<uint8_t> bytes(length);
        xfrcontent::generate(file, offset, bytes.data(), length);
        return bytes;
    }
};
