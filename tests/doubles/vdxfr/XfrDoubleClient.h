/*
 * Forwards each control call through a function pointer into the loaded DLL, which holds the
 * script, the faults and the recorded calls; this object holds only the pointers. The first
 * `get()` binds them all, and the methods then call them without a null check. A test normally
 * scripts files and faults, runs the module, then reads back the calls and counters.
 */
#pragma once
// The double's control functions as a test process reaches them: resolved by name from the VDXFR.dll
// that the process has loaded (through the module's import, or by `load` for a process without it).
#include <windows.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "doubles/vdxfr/XfrDoubleControl.h"
#include "doubles/vdxfr/XfrExports.h"

class XfrDouble : private XfrExports {
public:
    // The double that this process has loaded; throws std::runtime_error when there is none.
    static XfrDouble& get() {
        // When the constructor throws, the static stays unbuilt and the next `get()` tries again.
        // GetModuleHandleW takes no reference, so the DLL must stay loaded for as long as the
        // pointers are used.
        static XfrDouble instance(GetModuleHandleW(L"VDXFR.dll"));
        return instance;
    }

    void reset() { reset_(); }
    void setFiles(const std::vector<XfrDoubleFile>& files) {
        setFiles_(files.data(), static_cast<uint32_t>(files.size()));
    }
    void setDescriptor(const void* bytes, uint32_t size) { setDescriptor_(bytes, size); }
    void addFault(const XfrDoubleFault& fault) { addFault_(&fault); }
    void clearFaults() { clearFaults_(); }
    // False means the timeout passed first. Wait here before `release()`, so that the requests are
    // already held when it lets them go.
    bool waitStalled(uint32_t count, uint32_t timeoutMs) { return waitStalled_(count, timeoutMs) != 0; }
    void release() { release_(); }
    void setRecording(bool on) { setRecording_(on ? 1 : 0); }
    std::vector<XfrDoubleCall> calls() const {
        // The count is read once and the entries one by one, so calls recorded during the loop are
        // left out.
        std::vector<XfrDoubleCall> all(callCount_());
        for (uint32_t i = 0; i < all.size(); ++i)
            getCall_(i, &all[i]);
        return all;
    }
    // Keeps arrival order: kinds 1, 3, 3, 7 asked for XfrCallRead (3) give the two middle records.
    std::vector<XfrDoubleCall> callsOf(uint32_t kind) const {
        std::vector<XfrDoubleCall> some;
        for (const XfrDoubleCall& c : calls()) {
            if (c.kind == kind) some.push_back(c);
        }
        return some;
    }
    void clearCalls() { clearCalls_(); }
    uint32_t outstandingBuffers() const { return outstandingBuffers_(); }
    uint32_t badFrees() const { return badFrees_(); }
    uint32_t openStreamCount() const { return openStreamCount_(); }
    // `which` is not an XfrDoubleCallKind: the read callback is 5 here, while XfrCallRead is 3.
    bool callback(uint32_t which, void** function, void** context) const {
        return getCallback_(which, function, context) != 0;
    }

private:
    // The compiler can't check these strings against the pointers, so each must match its extern
    // "C" export exactly.
    explicit XfrDouble(HMODULE module) {
        if (module == nullptr) throw std::runtime_error("VDXFR.dll is not loaded");
        bind(module, reset_, "XfrDouble_Reset");
        bind(module, setFiles_, "XfrDouble_SetFiles");
        bind(module, setDescriptor_, "XfrDouble_SetDescriptor");
        bind(module, addFault_, "XfrDouble_AddFault");
        bind(module, clearFaults_, "XfrDouble_ClearFaults");
        bind(module, waitStalled_, "XfrDouble_WaitStalled");
        bind(module, release_, "XfrDouble_Release");
        bind(module, setRecording_, "XfrDouble_SetRecording");
        bind(module, callCount_, "XfrDouble_CallCount");
        bind(module, getCall_, "XfrDouble_GetCall");
        bind(module, clearCalls_, "XfrDouble_ClearCalls");
        bind(module, outstandingBuffers_, "XfrDouble_OutstandingBuffers");
        bind(module, badFrees_, "XfrDouble_BadFrees");
        bind(module, openStreamCount_, "XfrDouble_OpenStreamCount");
        bind(module, getCallback_, "XfrDouble_GetCallback");
    }

    // decltype only takes the signature from the control header and does not use the function, so
    // no import library is needed to link.
    decltype(&XfrDouble_Reset) reset_ = nullptr;
    decltype(&XfrDouble_SetFiles) setFiles_ = nullptr;
    decltype(&XfrDouble_SetDescriptor) setDescriptor_ = nullptr;
    decltype(&XfrDouble_AddFault) addFault_ = nullptr;
    decltype(&XfrDouble_ClearFaults) clearFaults_ = nullptr;
    decltype(&XfrDouble_WaitStalled) waitStalled_ = nullptr;
    decltype(&XfrDouble_Release) release_ = nullptr;
    decltype(&XfrDouble_SetRecording) setRecording_ = nullptr;
    decltype(&XfrDouble_CallCount) callCount_ = nullptr;
    decltype(&XfrDouble_GetCall) getCall_ = nullptr;
    decltype(&XfrDouble_ClearCalls) clearCalls_ = nullptr;
    decltype(&XfrDouble_OutstandingBuffers) outstandingBuffers_ = nullptr;
    decltype(&XfrDouble_BadFrees) badFrees_ = nullptr;
    decltype(&XfrDouble_OpenStreamCount) openStreamCount_ = nullptr;
    decltype(&XfrDouble_GetCallback) getCallback_ = nullptr;
};
