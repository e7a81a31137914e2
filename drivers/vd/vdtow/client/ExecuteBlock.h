#pragma once
// The guard of every source-proxy window message and of the client's protocol callbacks: whatever the
// block throws is traced and swallowed, so that no exception leaves a window procedure or a callback
// that another module calls.
#include <functional>

void executeBlockAndHandleExceptions(std::function<void()> block) noexcept;
