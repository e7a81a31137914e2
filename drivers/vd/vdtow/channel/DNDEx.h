#pragma once
// The exception of a failed send (code 3) and of a function the peer did not negotiate (code 6);
// the codes equal the DNDResultCode that the exported functions return for them.
#include <cstdint>
#include <exception>
#include <string>

class DNDEx : public std::exception {
public:
    DNDEx(const char* message, uint32_t code);
    DNDEx(std::string message, uint32_t code);

    // The standard library's std::exception keeps no message, so the text lives here.
    const char* what() const noexcept override;
    uint32_t code() const { return code_; }

private:
    std::string message_;
    uint32_t code_;
};
