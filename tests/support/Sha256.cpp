/*
 * Hashes data piece by piece with the Windows CNG provider. The constructor opens provider and
 * hash, add feeds bytes in order, and hex finishes the digest and destroys the hash, after which
 * add throws. The generated-file helper runs that same sequence over content made one chunk at a
 * time, so memory use doesn't grow with file size.
 */
#include "support/Sha256.h"

#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "doubles/vdxfr/XfrContent.h"

namespace support {

Sha256::Sha256() {
    BCRYPT_ALG_HANDLE provider = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (BCryptOpenAlgorithmProvider(&provider, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0)
        throw std::runtime_error("no SHA-256 provider");
    if (BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0) != 0) {
        // Closed by hand, because the destructor doesn't run when a constructor throws.
        BCryptCloseAlgorithmProvider(provider, 0);
        throw std::runtime_error("no SHA-256 hash");
    }
    provider_ = provider;
    hash_ = hash;
}

Sha256::~Sha256() {
    if (hash_ != nullptr) BCryptDestroyHash(hash_);
    BCryptCloseAlgorithmProvider(provider_, 0);
}

void Sha256::add(const void* bytes, size_t length) {
    if (hash_ == nullptr) throw std::logic_error("the hash has ended");
    const auto* at = static_cast<const uint8_t*>(bytes);
    while (length > 0) {
        // The platform call takes a 32-bit length, so larger input is split into parts of at most
        // 1 GiB.
        const ULONG part = static_cast<ULONG>(std::min<size_t>(length, 1u << 30));
        BCryptHashData(hash_, const_cast<PUCHAR>(at), part, 0);
        at += part;
        length -= part;
    }
}

std::string Sha256::hex() {
    uint8_t digest[32] = {};
    if (hash_ != nullptr) {
        BCryptFinishHash(hash_, digest, sizeof digest, 0);
        BCryptDestroyHash(hash_);
        hash_ = nullptr;
    }
    std::string text;
    char two[3];
    for (uint8_t b : digest) {
        std::snprintf(two, sizeof two, "%02x", b);
        text += two;
    }
    return text;
}

std::string sha256OfGenerated(uint32_t file, uint64_t size) {
    Sha256 hash;
    std::vector<uint8_t> chunk(1 << 20);
    for (uint64_t offset = 0; offset < size; offset += chunk.size()) {
        // The last chunk is cut to what remains: 2,500,000 bytes go in as 1,048,576 twice, then
        // 402,848.
        const size_t length = static_cast<size_t>(std::min<uint64_t>(chunk.size(), size - offset));
        xfrcontent::generate(file, offset, chunk.data(), length);
        hash.add(chunk.data(), length);
    }
    return hash.hex();
}

} // namespace support
