#pragma once
// Scenarios that need a module nobody has opened yet, or that may take the process down, run in a child
// process: this same exe, filtered to one DISABLED_Isolated test, with VDTOW_ISOLATED set.
#include <gtest/gtest.h>

#include <string>

namespace integration {

// Exit code of the child that ran the scenario (0: passed).
int runIsolated(const std::string& scenario);
bool runningIsolated();

} // namespace integration

// First statement of every isolated scenario: it only runs in its own child process.
#define ISOLATED_ONLY()                                                                                      \
    do {                                                                                                     \
        if (!::integration::runningIsolated()) GTEST_SKIP() << "runs in a child process";                    \
    } while (0)
