// The test thread is an OLE apartment, as the client's threads are when they reach data objects and as
// the thread that runs DoDragDrop is when OLE calls the remote data object.
#include <gtest/gtest.h>

#include <ole2.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (FAILED(OleInitialize(nullptr))) return 2;
    const int result = RUN_ALL_TESTS();
    OleUninitialize();
    return result;
}
