/*
 * Decides from the raw bytes alone whether a file group descriptor is acceptable.
 * checkFileGroupDescriptor first proves that the block holds the records its count claims, then
 * passes the names in order to checkName, which splits each at its separators and hands the pieces
 * to checkComponent. The first refusal ends the walk, so one verdict comes back even when several
 * entries are bad. Lengths here count UTF-16 units, hence the factor 2 in the byte offsets.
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

// Folds ASCII letters only, which is enough for the device words compared below.
uint16_t upper(uint16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<uint16_t>(c - (u'a' - u'A')) : c;
}

// `word` must be given in upper case, since only the name is folded. A match needs both to end
// together, so a shorter or longer name fails.
bool equalsUpper(const uint8_t* name, uint64_t length, const char16_t* word) {
    uint64_t i = 0;
    for (; i < length && word[i] != 0; ++i) {
        if (upper(readU16(name + 2 * i)) != word[i]) return false;
    }
    return i == length && word[i] == 0;
}

// Windows opens these names as devices whatever folder they are joined to, and whatever extension
// follows: the part before the first dot counts, without its trailing spaces ("nul .txt" is NUL).
bool isReservedDevice(const uint8_t* component, uint64_t length) {
    uint64_t base = 0;
    while (base < length && readU16(component + 2 * base) != u'.')
        ++base;
    // For "nul .txt" the dot stops the scan at 4, and dropping the space leaves base 3.
    while (base > 0 && readU16(component + 2 * (base - 1)) == u' ')
        --base;
    if (base == 3) {
        return equalsUpper(component, 3, u"CON") || equalsUpper(component, 3, u"PRN") ||
               equalsUpper(component, 3, u"AUX") || equalsUpper(component, 3, u"NUL");
    }
    if (base == 4 && (equalsUpper(component, 3, u"COM") || equalsUpper(component, 3, u"LPT"))) {
        // Byte 6 is the fourth unit, which exists because base is 4. The superscript digits one to
        // three count as port numbers too.
        const uint16_t digit = readU16(component + 6);
        return (digit >= u'0' && digit <= u'9') || digit == u'\u00b9' || digit == u'\u00b2' ||
               digit == u'\u00b3';
    }
    return (base == 6 && equalsUpper(component, 6, u"CONIN$")) ||
           (base == 7 && equalsUpper(component, 7, u"CONOUT$"));
}

// One component of a relative name, [component, component + length), as Windows path handling would
// take it: it must name exactly itself.
DescriptorVerdict checkComponent(const uint8_t* component, uint64_t length) {
    bool onlyDotsAndSpaces = true;
    for (uint64_t i = 0; i < length && onlyDotsAndSpaces; ++i) {
        const uint16_t c = readU16(component + 2 * i);
        onlyDotsAndSpaces = c == u'.' || c == u' ';
    }
    // Collapsed or climbing: "." and ".." by the rules, "..." by shell path joining, ". ." once its
    // trailing dots and spaces are stripped.
    if (length == 0 || onlyDotsAndSpaces) return DescriptorVerdict::NameBadComponent;
    // The empty component has already returned, so length - 1 cannot wrap.
    const uint16_t last = readU16(component + 2 * (length - 1));
    // Stripped on the way to the disk: "a.txt." and "a.txt " would both write "a.txt".
    if (last == u'.' || last == u' ') return DescriptorVerdict::NameTrailingDotOrSpace;
    if (isReservedDevice(component, length)) return DescriptorVerdict::NameReservedDevice;
    return DescriptorVerdict::Valid;
}

DescriptorVerdict checkName(const uint8_t* name) {
    uint64_t length = 0;
    // The bound keeps the scan inside the name field; the longest accepted name is 259 units plus
    // its terminator.
    while (length < file_group::kNameChars && readU16(name + 2 * length) != 0)
        ++length;
    if (length == file_group::kNameChars) return DescriptorVerdict::NameUnterminated;
    if (length == 0) return DescriptorVerdict::NameEmpty;
    // The loop would refuse a leading separator as an empty component; testing it here gives the
    // more specific verdict.
    if (isSeparator(readU16(name))) return DescriptorVerdict::NameNotRelative;
    uint64_t componentStart = 0;
    // Runs one step past the end, where a made-up separator closes the last component. For "a/b",
    // i = 1 checks "a" and i = 3 checks "b"; for "a/", i = 2 checks an empty component and refuses
    // the name.
    for (uint64_t i = 0; i <= length; ++i) {
        const uint16_t c = i < length ? readU16(name + 2 * i) : u'\\';
        if (isSeparator(c)) {
            const DescriptorVerdict verdict = checkComponent(name + 2 * componentStart, i - componentStart);
            if (verdict != DescriptorVerdict::Valid) return verdict;
            componentStart = i + 1;
        } else if (isForbidden(c)) {
            // Reported before the component's own check: "nul:" gets this verdict, not the
            // reserved device one.
            return DescriptorVerdict::NameForbiddenCharacter;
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
    // Stored before it is tested, so a refused count still reaches the caller.
    check.count = readU32(bytes);
    // Two records need 4 + 2 x 592 = 1188 bytes. Surplus bytes are accepted, and a count of 0
    // passes as Valid with no names to check.
    if (!file_group::holdsGroup(size, check.count)) {
        check.verdict = DescriptorVerdict::CountTooLarge;
        return check;
    }
    for (uint32_t i = 0; i < check.count; ++i) {
        // The size of a group of i records is also the offset of record i: for i = 1 the name
        // starts at 596 + 72 = 668.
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
        return "name with an empty component or one of dots and spaces only";
    case DescriptorVerdict::NameTrailingDotOrSpace:
        return "name with a component ending in a dot or a space";
    case DescriptorVerdict::NameReservedDevice:
        return "name with a reserved device name";
    }
    // Reached only by a value outside the enumeration.
    return "unknown";
}
