// Feeds arbitrary bytes to the file group descriptor check as the buffer the server returned. Whatever it
// accepts must be readable to its last descriptor within the size, and every accepted name must keep the
// promises the check makes to a local application that joins it to its drop folder.
#include <cstddef>
#include <cstdint>

#include "channel/wire/ByteOrder.h"
#include "client/data/records/FileGroupDescriptorCheck.h"
#include "client/data/records/FileGroupLayout.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

bool separator(uint16_t c) {
    return c == u'\\' || c == u'/';
}

void checkAcceptedName(const uint8_t* name) {
    size_t length = 0;
    while (readU16(name + 2 * length) != 0) {
        ++length;
        check(length < file_group::kNameChars);
    }
    check(length > 0);
    check(!separator(readU16(name)));
    size_t componentLength = 0;
    bool onlyDots = true;
    for (size_t i = 0; i <= length; ++i) {
        const uint16_t c = i < length ? readU16(name + 2 * i) : u'\\';
        if (separator(c)) {
            check(componentLength > 0);
            check(!(onlyDots && componentLength <= 2));
            componentLength = 0;
            onlyDots = true;
            continue;
        }
        check(c >= 0x20 && c != u':' && c != u'<' && c != u'>' && c != u'"' && c != u'|' && c != u'?' &&
              c != u'*');
        ++componentLength;
        if (c != u'.') onlyDots = false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const DescriptorCheck result = checkFileGroupDescriptor(data, size);
    if (result.verdict != DescriptorVerdict::Valid) return 0;
    check(size >= 4 && readU32(data) == result.count);
    check(file_group::groupBytes(result.count) <= size);
    for (uint32_t i = 0; i < result.count; ++i) {
        const uint8_t* entry = data + file_group::groupBytes(i);
        // The fields a consumer reads: flags, size, the whole name array.
        volatile uint32_t sink = readU32(entry) ^ readU32(entry + file_group::kSizeHigh) ^
                                 readU32(entry + file_group::kSizeLow) ^
                                 readU16(entry + file_group::kRecordSize - 2);
        (void)sink;
        checkAcceptedName(entry + file_group::kName);
    }
    return 0;
}
