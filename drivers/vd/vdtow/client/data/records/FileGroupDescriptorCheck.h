#pragma once
// The check of a file group descriptor that the server sent, before anything reads it: a u32 item count
// followed by that many 592-byte file descriptors, each with a file name that a local application may
// join to its drop folder. No Windows header.
#include <cstddef>
#include <cstdint>

enum class DescriptorVerdict : uint32_t {
    Valid = 0,
    TooShort,         // fewer than 4 bytes
    CountTooLarge,    // 4 + 592 x count exceeds the size
    NameUnterminated, // no terminator within the 260 characters
    NameEmpty,
    NameNotRelative,        // a leading "\" or "/": rooted, UNC or "\\?\" forms
    NameForbiddenCharacter, // ":" (drives, alternate data streams), control characters, <>"|?*
    NameBadComponent,       // an empty component, or one of dots and spaces only ("..", "...", ". .")
    NameTrailingDotOrSpace, // a component that Windows would strip to another name ("a.txt.", "a.txt ")
    NameReservedDevice,     // a component that Windows opens as a device ("nul.txt", "COM1", "con .log")
};

struct DescriptorCheck {
    DescriptorVerdict verdict = DescriptorVerdict::Valid;
    uint32_t item = 0;  // the refused entry, for the name verdicts
    uint32_t count = 0; // the item count, when the header could be read
};

DescriptorCheck checkFileGroupDescriptor(const uint8_t* bytes, uint64_t size);

// The verdict's name for trace lines.
const char* descriptorVerdictName(DescriptorVerdict verdict);
