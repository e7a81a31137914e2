/*
 * Feeds bytes in pieces to a CryptoAPI SHA-256 hash and turns the digest into 64 lowercase hex
 * characters. Files and generated contents both pass through it 64 KiB at a time. Reading the
 * digest ends the hash, so all data must be added before the text is asked for. A hash that could
 * not be set up, or a file that does not open, gives an empty string.
 */
#include "host/Sha256.h"

#include <windows.h>

#include <wincrypt.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "doubles/vdxfr/XfrContent.h"

namespace host {

Sha256::Sha256() {
    HCRYPTPROV provider = 0;
    HCRYPTHASH hash = 0;
    // CRYPT_VERIFYCONTEXT asks for no stored key container, which plain hashing does not need.
    if (CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT) &&
        CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash)) {
        provider_ = provider;
        hash_ = hash;
    } else if (provider) {
        // The members are still zero here, so the destructor would not release this provider.
        CryptReleaseContext(provider, 0);
    }
}

Sha256::~Sha256() {
    // The hash belongs to the provider and must go first.
    if (hash_) CryptDestroyHash(static_cast<HCRYPTHASH>(hash_));
    if (provider_) CryptReleaseContext(static_cast<HCRYPTPROV>(provider_), 0);
}

void Sha256::add(const void* bytes, size_t length) {
    const auto* at = static_cast<const BYTE*>(bytes);
    while (hash_ && length > 0) {
        // CryptHashData takes a 32-bit length, so 2.5 GiB goes in as 1, 1 and 0.5 GiB.
        const DWORD chunk = static_cast<DWORD>(length > (1u << 30) ? (1u << 30) : length);
        CryptHashData(static_cast<HCRYPTHASH>(hash_), at, chunk, 0);
        at += chunk;
        length -= chunk;
    }
}

std::string Sha256::hex() {
    BYTE digest[32] = {};
    DWORD size = sizeof digest;
    if (!hash_ || !CryptGetHashParam(static_cast<HCRYPTHASH>(hash_), HP_HASHVAL, digest, &size, 0)) return "";
    std::string text;
    char pair[3];
    for (BYTE b : digest) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        text += pair;
    }
    return text;
}

std::string sha256OfFile(const std::wstring& path) {
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "";
    Sha256 hash;
    std::vector<uint8_t> buffer(1 << 16);
    DWORD read = 0;
    while (ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr) && read > 0)
        hash.add(buffer.data(), read);
    CloseHandle(file);
    return hash.hex();
}

std::string sha256OfGenerated(uint32_t file, uint64_t size) {
    Sha256 hash;
    std::vector<uint8_t> buffer(1 << 16);
    for (uint64_t offset = 0; offset < size; offset += buffer.size()) {
        // The last piece is cut to what is left: 100000 bytes become 65536 and 34464.
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(buffer.size(), size - offset));
        xfrcontent::generate(file, offset, buffer.data(), chunk);
        hash.add(buffer.data(), chunk);
    }
    return hash.hex();
}

} // namespace host
