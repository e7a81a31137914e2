#include "channel/wire/WireRecords.h"

#include <stdexcept>

#include "channel/wire/ByteOrder.h"

// Every read is bounded by the delivered length, so a view over bytes that no validator saw
// throws instead of reading past the buffer.
namespace {
void requireBytes(size_t offset, size_t width, size_t length) {
    if (offset + width > length) throw std::out_of_range("record field past the end of the message");
}
} // namespace

DNDCommandHeader RecordView::header() const {
    requireBytes(0, kHeaderSize, length_);
    return DNDCommandHeader::read(data_);
}

uint8_t RecordView::u8At(size_t offset) const {
    requireBytes(offset, 1, length_);
    return readU8(data_ + offset);
}

uint32_t RecordView::u32At(size_t offset) const {
    requireBytes(offset, 4, length_);
    return readU32(data_ + offset);
}

uint64_t RecordView::u64At(size_t offset) const {
    requireBytes(offset, 8, length_);
    return readU64(data_ + offset);
}
