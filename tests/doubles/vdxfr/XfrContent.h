#pragma once
// The generated contents of the double's remote files: each byte is a function of the file's index and
// its offset, so a file of any size needs no memory and any range can be checked on its own. No Windows
// header: native code may generate the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace xfrcontent {

inline uint64_t word(uint32_t file, uint64_t wordIndex) {
    uint64_t x = wordIndex ^ ((uint64_t{file} + 1) * 0x9E3779B97F4A7C15ull);
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Fills `length` bytes of file `file` from `offset` on.
inline void generate(uint32_t file, uint64_t offset, void* buffer, size_t length) {
    auto* out = static_cast<uint8_t*>(buffer);
    while (length > 0 && (offset & 7) != 0) {
        *out++ = static_cast<uint8_t>(word(file, offset >> 3) >> ((offset & 7) * 8));
        ++offset;
        --length;
    }
    while (length >= 8) {
        const uint64_t w = word(file, offset >> 3); // little-endian: byte k of the word is offset + k
        std::memcpy(out, &w, 8);
        out += 8;
        offset += 8;
        length -= 8;
    }
    while (length > 0) {
        *out++ = static_cast<uint8_t>(word(file, offset >> 3) >> ((offset & 7) * 8));
        ++offset;
        --length;
    }
}

} // namespace xfrcontent
