#pragma once
// SHA-256 through the platform's cryptographic provider, as lowercase hexadecimal text.
#include <cstddef>
#include <cstdint>
#include <string>

namespace host {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void add(const void* bytes, size_t length);
    std::string hex(); // ends the hash

private:
    uintptr_t provider_ = 0;
    uintptr_t hash_ = 0;
};

std::string sha256OfFile(const std::wstring& path);
// The double's generated contents of one remote file.
std::string sha256OfGenerated(uint32_t file, uint64_t size);

} // namespace host
