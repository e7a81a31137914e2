#pragma once
// How often each row of the fault tables runs, and the gtest name of a row.
#include <cctype>
#include <cstdlib>
#include <string>

#include "support/LongRuns.h"

namespace proof {

inline int repetitions() {
    return longRuns() ? 1000 : 5;
}

// "close in the second file" -> "CloseInTheSecondFile".
inline std::string testName(const char* row) {
    std::string name;
    bool upper = true;
    for (const char* p = row; *p != '\0'; ++p) {
        if (!std::isalnum(static_cast<unsigned char>(*p))) {
            upper = true;
            continue;
        }
        name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*p))) : *p;
        upper = false;
    }
    return name;
}

} // namespace proof
