/*
 * Walks a file group descriptor from its count to its last record and stops at the first name it
 * refuses. checkFileGroupDescriptor proves that the counted records fit in the given bytes before
 * checkName reads a name, so checkName takes no size of its own. The bytes are only read; the
 * result is a verdict, with the index of the refused record for a name.
 */
#include "client/data/records/FileGroupDescriptorCheck.h"
#include "client/data/records/FileGroupLayout.h"

#include "channel/wire/ByteOrder.h"

namespace {

bool isSeparator(uint16_t c) {
    return c == u'\\' || c == u'/';
}

bool isForbidden(uint16_t c) {
    if (c < 0x20) return true;
    switch (c) {
    case u':':
    case u'<':
    case u'>':
    case u'"':
    case u'|':
    case u'?':
    case u'*':
        return true;
    default:
        return false;
    }
}

DescriptorVerdict checkName(const uint8_t* name) {
    uint64_t length = 0;
    while (length < file_group::kNameChars && readU16(name + 2 * length) != 0)
        ++length;
    // A terminator must lie among the 260 units, so the longest name that passes has 259
    // characters.
    if (length == file_group::kNameChars) return DescriptorVerdict::NameUnterminated;
    if (length == 0) return DescriptorVerdict::NameEmpty;
    if (isSeparator(readU16(name))) return DescriptorVerdict::NameNotRelative;
    uint64_t componentStart = 0;
    uint32_t dots = 0; // dots since the component started, while it holds nothing else
    bool onlyDots = true;
    for (uint64_t i = 0; i <= length; ++i) {
        // One step past the end, a made-up separator closes the last component. For "a\..", i = 4
        // finds two dots since position 2 and refuses the name; "a\" is refused as its last
        // component is empty.
        const uint16_t c = i < length ? readU16(name + 2 * i) : u'\\';
        if (isSeparator(c)) {
            const uint64_t componentLength = i - componentStart;
            if (componentLength == 0 || (onlyDots && dots <= 2)) return DescriptorVerdict::NameBadComponent;
            componentStart = i + 1;
            dots = 0;
            onlyDots = true;
            continue;
        }
        if (isForbidden(c)) return DescriptorVerdict::NameForbiddenCharacter;
        if (c == u'.') {
            ++dots;
        } else {
            onlyDots = false;
        }
    }
    return DescriptorVerdict::Valid;
}

} // namespace

DescriptorCheck checkFileGroupDescriptor(const uint8_t* bytes, uint64_t size) {
    DescriptorCheck check;
    if (bytes == nullptr || size < file_group::kHeaderSize) {
        check.verdict = DescriptorVerdict::TooShort;
        return check;
    }
    check.count = readU32(bytes);
    // With 600 bytes, a count of 1 needs 596 and passes, while 2 needs 1188 and is refused. Spare
    // bytes at the end are accepted, and so is a count of 0.
    if (!file_group::holdsGroup(size, check.count)) {
        check.verdict = DescriptorVerdict::CountTooLarge;
        return check;
    }
    for (uint32_t i = 0; i < check.count; ++i) {
        // groupBytes(i) is also the offset of record i: record 1 starts at 596 and its name at
        // 668.
        const uint8_t* name = bytes + file_group::groupBytes(i) + file_group::kName;
        const DescriptorVerdict verdict = checkName(name);
        if (verdict != DescriptorVerdict::Valid) {
            check.verdict = verdict;
            check.item = i;
            return check;
        }
    }
    return check;
}

const char* descriptorVerdictName(DescriptorVerdict verdict) {
    switch (verdict) {
    case DescriptorVerdict::Valid:
        return "valid";
    case DescriptorVerdict::TooShort:
        return "shorter than its item count field";
    case DescriptorVerdict::CountTooLarge:
        return "item count beyond the size";
    case DescriptorVerdict::NameUnterminated:
        return "name not terminated";
    case DescriptorVerdict::NameEmpty:
        return "name empty";
    case DescriptorVerdict::NameNotRelative:
        return "name not relative";
    case DescriptorVerdict::NameForbiddenCharacter:
        return "name with a forbidden character";
    case DescriptorVerdict::NameBadComponent:
        return "name with an empty, . or .. component";
    }
    return "unknown";
}
