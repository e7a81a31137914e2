/*
 * Checks how TraceLoggingRegistration registers a structured-logging provider, names it and
 * releases it again. The fixture swaps three entries of the process-wide platform table for fakes,
 * which record their arguments in the shared calls object and answer as its settings say. A
 * registration calls through the table when it is constructed and when it is destroyed, so it must
 * live entirely between SetUp and TearDown. The last two tests leave the fixture aside and look at
 * the table itself.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "diagnostics/TraceLoggingRegistration.h"
#include "diagnostics/TracePlatform.h"

namespace {

// What the structured-logging registration asked of the platform.
struct Calls {
    int registers = 0;
    GUID provider{};
    PENABLECALLBACK callback = nullptr;
    PVOID context = nullptr;
    int lookups = 0;
    int setInformations = 0;
    REGHANDLE setHandle = 0;
    // Starts at -1 because 0 is a valid information class and would not show that the call was
    // missing.
    int informationClass = -1;
    std::vector<uint8_t> traits;
    int unregisters = 0;
    REGHANDLE unregistered = 0;
    // This and haveSetInformation are inputs: a test sets them before constructing the
    // registration to make a fake fail or a function unavailable.
    ULONG registerStatus = ERROR_SUCCESS;
    bool haveSetInformation = true;
};
Calls calls;
constexpr REGHANDLE fakeHandle = 0x77;

// Stores a copy of the provider identifier, so the check does not depend on the caller's pointer.
// On failure the handle is written as 0, so the registration has nothing valid to keep.
ULONG WINAPI fakeEventRegister(LPCGUID provider, PENABLECALLBACK callback, PVOID context, PREGHANDLE handle) {
    ++calls.registers;
    calls.provider = *provider;
    calls.callback = callback;
    calls.context = context;
    *handle = calls.registerStatus == ERROR_SUCCESS ? fakeHandle : 0;
    return calls.registerStatus;
}

ULONG WINAPI fakeEventUnregister(REGHANDLE handle) {
    ++calls.unregisters;
    calls.unregistered = handle;
    return ERROR_SUCCESS;
}

ULONG WINAPI fakeEventSetInformation(REGHANDLE handle, EVENT_INFO_CLASS informationClass, PVOID data,
                                     ULONG size) {
    ++calls.setInformations;
    calls.setHandle = handle;
    calls.informationClass = static_cast<int>(informationClass);
    const auto* bytes = static_cast<const uint8_t*>(data);
    // The traits are copied because the buffer belongs to the caller and may be gone when the test
    // compares it.
    calls.traits.assign(bytes, bytes + size);
    return ERROR_SUCCESS;
}

// A null result plays a system that lacks EventSetInformation, which is looked up at run time
// rather than linked.
EventSetInformationFunction fakeLookup() {
    ++calls.lookups;
    return calls.haveSetInformation ? &fakeEventSetInformation : nullptr;
}

class StructuredLogging : public ::testing::Test {
protected:
    void SetUp() override {
        calls = Calls{};
        // Starts from the current table and replaces three entries, so the others keep working.
        // The old table is kept for TearDown, which runs after the test's local registrations have
        // been destroyed through the fakes.
        TracePlatform fake = tracePlatform();
        fake.EventRegister = &fakeEventRegister;
        fake.EventUnregister = &fakeEventUnregister;
        fake.LookupEventSetInformation = &fakeLookup;
        previous = setTracePlatform(fake);
    }
    void TearDown() override { setTracePlatform(previous); }

    TracePlatform previous{};
};

const GUID runLogId{0xc4830c11, 0x6944, 0x44a9, {0x93, 0x63, 0x03, 0xbb, 0x6f, 0x93, 0x00, 0x0f}};

} // namespace

TEST_F(StructuredLogging, RegistersTheProviderWithItsNamedTraitsAndUnregistersAtTheEnd) {
    {
        TraceLoggingRegistration registration;
        EXPECT_EQ(1, calls.registers);
        EXPECT_EQ(0, std::memcmp(&runLogId, &calls.provider, sizeof(GUID)));
        EXPECT_NE(nullptr, calls.callback);
        EXPECT_EQ(1, calls.setInformations);
        EXPECT_EQ(fakeHandle, calls.setHandle);
        EXPECT_EQ(2, calls.informationClass);
        const char name[] = "RunLog_OrbCommon";
        // The traits start with a two-byte total size, low byte first, that counts itself: 16
        // characters, a terminator and 2 make 19, so the bytes are 19, 0 and then the name.
        std::vector<uint8_t> expected{sizeof(name) + 2, 0};
        expected.insert(expected.end(), name, name + sizeof(name));
        EXPECT_EQ(expected, calls.traits);
        EXPECT_EQ(0, calls.unregisters);
    }
    EXPECT_EQ(1, calls.unregisters);
    EXPECT_EQ(fakeHandle, calls.unregistered);
}

// Naming the provider is optional: a missing function skips the traits, but the handle is kept and
// still released at the end.
TEST_F(StructuredLogging, WithoutEventSetInformationTheProviderIsStillRegistered) {
    calls.haveSetInformation = false;
    {
        TraceLoggingRegistration registration;
        EXPECT_EQ(1, calls.registers);
        EXPECT_EQ(1, calls.lookups);
        EXPECT_EQ(0, calls.setInformations);
        EXPECT_EQ(fakeHandle, registration.handle());
    }
    EXPECT_EQ(1, calls.unregisters);
}

// After a failed registration there is no handle, so neither the traits call nor the destructor's
// unregistration may reach the platform.
TEST_F(StructuredLogging, AFailedRegistrationIsNotUnregistered) {
    calls.registerStatus = ERROR_ACCESS_DENIED;
    { TraceLoggingRegistration registration; }
    EXPECT_EQ(0, calls.setInformations);
    EXPECT_EQ(0, calls.unregisters);
}

TEST_F(StructuredLogging, EnableCallbackFollowsTheSession) {
    TraceLoggingRegistration registration;
    ASSERT_NE(nullptr, calls.callback);
    // Plays the platform's part by passing back the context given at registration, which leads the
    // callback to this object. Control code 1 enables and stores level 5 and keywords 0xF0.
    calls.callback(&runLogId, 1, 5, 0xF0, 0, nullptr, calls.context);
    EXPECT_EQ(5, registration.enabledLevel());
    EXPECT_EQ(0xF0u, registration.enabledKeywords());
    // Code 2 asks a provider to report its state and is not an enable, so level 9 must not replace
    // 5. Code 0 below clears both values.
    calls.callback(&runLogId, 2, 9, 0, 0, nullptr, calls.context);
    EXPECT_EQ(5, registration.enabledLevel());
    calls.callback(&runLogId, 0, 0, 0, 0, nullptr, calls.context);
    EXPECT_EQ(0, registration.enabledLevel());
    EXPECT_EQ(0u, registration.enabledKeywords());
}

// Runs against the real system table, so it needs a system that offers the function.
TEST(TracePlatformTable, FindsEventSetInformationOnThisSystem) {
    EXPECT_NE(nullptr, systemTracePlatform().LookupEventSetInformation());
}

TEST(TracePlatformTable, SetReturnsTheTableItReplaces) {
    const TracePlatform original = tracePlatform();
    TracePlatform changed = original;
    changed.EventUnregister = &fakeEventUnregister;
    const TracePlatform replaced = setTracePlatform(changed);
    EXPECT_EQ(original.EventUnregister, replaced.EventUnregister);
    EXPECT_EQ(&fakeEventUnregister, tracePlatform().EventUnregister);
    // The table outlives the test, so it must be put back or later tests would unregister through
    // the fake.
    setTracePlatform(replaced);
    EXPECT_EQ(original.EventUnregister, tracePlatform().EventUnregister);
}
