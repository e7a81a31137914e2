// A gtest program that tools/wine-test must tell from one that finished: one test finishes, one dies of a
// page fault in a worker thread while the test waits for it, and "--exit <code>" ends the process at once
// with that exit code.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

struct OwnedHandle {
    HANDLE handle;
    ~OwnedHandle() {
        if (handle) CloseHandle(handle);
    }
};

// An address that the compiler cannot prove to be null, so that the write stays a real page fault.
volatile std::uintptr_t faultingAddress = 0x10;

DWORD WINAPI writeThroughAnUnmappedAddress(void*) {
    *reinterpret_cast<volatile int*>(faultingAddress) = 1;
    return 0;
}

DWORD WINAPI doNothing(void*) {
    return 0;
}

void runWorker(LPTHREAD_START_ROUTINE work) {
    OwnedHandle worker{CreateThread(nullptr, 0, work, nullptr, 0, nullptr)};
    ASSERT_NE(nullptr, worker.handle);
    // The worker's end wakes this; a crash ends the process before.
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(worker.handle, 10'000));
}

TEST(Runner, Finishes) {
    runWorker(doNothing);
}

TEST(Runner, PageFaultInAWorkerThread) {
    runWorker(writeThroughAnUnmappedAddress);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--exit") == 0) ExitProcess(std::strtoul(argv[2], nullptr, 0));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
