#include "host/ProcessStart.h"

#include <cstdio>
#include <vector>

namespace host {

bool startProgram(std::wstring commandLine, bool inheritHandles, STARTUPINFOW& startup,
                  PROCESS_INFORMATION& info, DWORD* error) {
    DWORD last = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // CreateProcessW may write into the command line.
        std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
        line.push_back(L'\0');
        info = {};
        if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, inheritHandles ? TRUE : FALSE, 0, nullptr,
                           nullptr, &startup, &info))
            return true;
        last = GetLastError();
        std::printf("start: error %lu starting %ls%s\n", static_cast<unsigned long>(last),
                    commandLine.c_str(), attempt == 0 ? "; once more" : "");
        std::fflush(stdout);
    }
    if (error != nullptr) *error = last;
    info = {};
    return false;
}

} // namespace host
