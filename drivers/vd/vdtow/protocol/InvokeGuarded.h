#pragma once
// The one guard of the DND_ exports: every exception leaving an export's work becomes its result code.
#include <exception>

#include "channel/DNDEx.h"
#include "protocol/DNDResultCode.h"

template <class Closure> DNDResultCode invokeGuarded(Closure&& closure) noexcept {
    try {
        return closure();
    } catch (const DNDEx& e) {
        // DNDEx carries exactly the codes 3 and 6 of DNDResultCode.
        return static_cast<DNDResultCode>(e.code());
    } catch (const std::exception&) {
        return DND_RESULT_STD_EXCEPTION;
    } catch (...) {
        return DND_RESULT_UNKNOWN_ERROR;
    }
}
