/*
 * Composes the exception text; null text counts as empty, and E_FAIL prints as hr=0x80004005.
 */
#include "client/ClientExceptions.h"

#include <locale>
#include <sstream>

std::string composeClientExceptionText(const char* text, int32_t errorCode, HRESULT hr) {
    std::ostringstream out;
    // Keeps a global locale from adding digit grouping to the numbers.
    out.imbue(std::locale::classic());
    out << (text != nullptr ? text : "") << " errorCode=" << errorCode << ", hr=" << std::hex << std::showbase
        << static_cast<uint32_t>(hr);
    return out.str();
}
