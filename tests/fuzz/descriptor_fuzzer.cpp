// Feeds arbitrary bytes to the file group descriptor check as the buffer the server returned. Whatever it
// accepts must be readable to its last descriptor within the size, and every accepted name, joined to a
// drop folder and normalised as Windows does it, must stay as written strictly inside that folder and
// name no device.
#include <cstddef>
#include <cstdint>
#include <string>

#include "../native/WindowsPathModel.h"
#include "channel/wire/ByteOrder.h"
#include "client/data/records/FileGroupDescriptorCheck.h"
#include "client/data/records/FileGroupLayout.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

void checkAcceptedName(const uint8_t* name) {
    std::u16string text;
    while (readU16(name + 2 * text.size()) != 0) {
        text.push_back(static_cast<char16_t>(readU16(name + 2 * text.size())));
        check(text.size() < file_group::kNameChars);
    }
    check(windows_path_model::staysAsWrittenInsideTheFolder(text));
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
