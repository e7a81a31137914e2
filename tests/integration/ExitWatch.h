#pragma once
// The process's exit, watched for the module's teardown: code that runs there (a static destructor, a
// detach handler) runs under the loader lock, after every other thread was ended, where no window, drop
// target or apartment of the client is still served.
#include <windows.h>

namespace integration {

// The exit code of a process in which the module, while the process exited, called one of the
// functions a teardown of the client would call (posting or sending to a window, revoking a drop
// target, releasing the cursor, leaving an apartment). The call is named on the standard error first.
constexpr DWORD kClientRanAtExit = 0xE417;

// From now until the process is gone, such a call on the thread that runs the exit ends the process at
// once with kClientRanAtExit. Calls on other threads, and before the exit, go on as usual.
void watchClientAtExit(HMODULE module);

} // namespace integration
