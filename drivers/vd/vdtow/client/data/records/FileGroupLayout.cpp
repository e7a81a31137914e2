/*
 * Fills a group buffer in place at fixed offsets. The caller owns the buffer and must have sized
 * it for record `index`, as no bound is checked here.
 */
#include "client/data/records/FileGroupLayout.h"

#include "channel/wire/ByteOrder.h"

namespace file_group {

void writeCount(uint8_t* group, uint32_t count) {
    writeU32(group, count);
}

void writeLocalItem(uint8_t* group, uint32_t index, const LocalItem& item) {
    uint8_t* record = group + groupBytes(index);
    writeU32(record + kFlags, kLocalFileFlags);
    writeU32(record + kAttributes, item.attributes);
    writeU64(record + kLastWriteTime, item.lastWriteTime);
    writeU32(record + kSizeHigh, static_cast<uint32_t>(item.size >> 32));
    writeU32(record + kSizeLow, static_cast<uint32_t>(item.size));
    // A longer name is cut to 259 units, so the zeroed last unit still ends it.
    const size_t length = item.nameLength < kNameChars ? item.nameLength : kNameChars - 1;
    for (size_t i = 0; i < length; ++i)
        writeU16(record + kName + 2 * i, static_cast<uint16_t>(item.name[i]));
}

} // namespace file_group
