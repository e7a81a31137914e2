/*
 * Pins down how an event is set and waited on, and how an exception keeps its text and code. An
 * event built with two false arguments starts unsignalled and loses its signal to the first
 * successful wait; one built with two true arguments starts signalled and stays so.
 */
#include <gtest/gtest.h>

#include <thread>

#include "channel/DNDEx.h"
#include "channel/Event.h"

namespace {

TEST(Event, WaitZeroOnUnsignalledReturnsFalse) {
    Event event(false, false);
    EXPECT_FALSE(event.wait(0));
}

TEST(Event, SetReleasesExactlyOneWait) {
    Event event(false, false);
    event.set();
    EXPECT_TRUE(event.wait(0));
    EXPECT_FALSE(event.wait(0));
}

// Signals are not counted: the second set finds the event already signalled and adds nothing.
TEST(Event, TwoSetsBeforeAWaitReleaseOneWait) {
    Event event(false, false);
    event.set();
    event.set();
    EXPECT_TRUE(event.wait(0));
    EXPECT_FALSE(event.wait(0));
}

TEST(Event, ManualResetStaysSignalled) {
    Event event(true, true);
    EXPECT_TRUE(event.wait(0));
    EXPECT_TRUE(event.wait(0));
}

TEST(Event, SetFromAnotherThreadReleasesAnInfiniteWait) {
    Event event(false, false);
    std::thread setter([&event] { event.set(); });
    const bool woken = event.wait(INFINITE);
    // Joined before the check, because destroying a joinable std::thread ends the process.
    setter.join();
    EXPECT_TRUE(woken);
}

TEST(Event, TimeOutReturnsFalse) {
    Event event(false, false);
    EXPECT_FALSE(event.wait(1));
}

TEST(DNDEx, KeepsMessageAndCode) {
    const DNDEx ex("Failed to send data! YRA error code = -1", 3);
    EXPECT_EQ(ex.code(), 3u);
    EXPECT_STREQ(ex.what(), "Failed to send data! YRA error code = -1");
    const DNDEx copy(ex);
    EXPECT_EQ(copy.code(), 3u);
    EXPECT_STREQ(copy.what(), ex.what());
    EXPECT_NE(copy.what(), ex.what()); // its own copy of the text
}

TEST(DNDEx, CaughtAsStdException) {
    try {
        throw DNDEx(std::string("Unsupported function ") + "DragStart" + "V1!", 6);
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Unsupported function DragStartV1!");
        // The reference cast throws std::bad_cast if the caught object is not a DNDEx.
        EXPECT_EQ(dynamic_cast<const DNDEx&>(e).code(), 6u);
    }
}

TEST(DNDEx, CopyOutlivesTheCallersText) {
    std::string text = "Unsupported function DropStartV1!";
    const DNDEx ex(text.c_str(), 6);
    // Overwritten at the same length, so a kept pointer would now read a row of x.
    text.assign(text.size(), 'x');
    EXPECT_STREQ(ex.what(), "Unsupported function DropStartV1!");
}

} // namespace
