/*
 * Keeps its own copy of the text; a null message becomes an empty string.
 */
#include "channel/DNDEx.h"

#include <utility>

DNDEx::DNDEx(const char* message, uint32_t code) : message_(message != nullptr ? message : ""), code_(code) {}

DNDEx::DNDEx(std::string message, uint32_t code) : message_(std::move(message)), code_(code) {}

const char* DNDEx::what() const noexcept {
    return message_.c_str();
}
