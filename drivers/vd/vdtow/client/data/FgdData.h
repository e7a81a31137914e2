#pragma once
// The owner of one file group descriptor buffer: frees it exactly once, through the deleter of whoever
// allocated it. Move-only, so no copy can free it a second time.
#include <cstdint>

class FgdData {
public:
    using Deleter = void (*)(void* buffer);

    FgdData(void* buffer, uint32_t size, Deleter deleter);
    ~FgdData();
    FgdData(FgdData&& other) noexcept;
    FgdData& operator=(FgdData&& other) noexcept;
    FgdData(const FgdData&) = delete;
    FgdData& operator=(const FgdData&) = delete;

    // Frees the buffer held and keeps the new one.
    void setData(void* buffer, uint32_t size);

    // Hands the buffer to a new owner; this one then holds none.
    void* release();

    void* data() const { return buffer; }
    uint32_t size() const { return length; }

private:
    void free() noexcept;

    void* buffer;
    uint32_t length;
    Deleter deleter;
};
