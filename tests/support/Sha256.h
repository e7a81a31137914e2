#pragma once
// SHA-256 through the platform's cryptographic provider, as lowercase hexadecimal text.
#include <cstddef>
#include <cstdint>
#include <string>

namespace support {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void add(const void* bytes, size_t length);
    std::string hex(); // ends the hash

private:
    void* provider_ = nullptr;
    void* hash_ = nullptr;
};

// The SHA-256 of `size` bytes of xfrcontent::generate's file `file`.
std::string sha256OfGenerated(uint32_t file, uint64_t size);

} // namespace support
