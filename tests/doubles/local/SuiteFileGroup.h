#pragma once
// The file group that the suite's drag source offers and the tests check on the server's side: a folder
// two levels deep, files of the sizes that matter at the edges of buffers, one of them as a storage.
#include <string>
#include <vector>

#include "doubles/local/LocalDataObject.h"

namespace local_source {

inline std::string patternFile(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    uint32_t x = 0x9E3779B9u * (seed + 1);
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = static_cast<char>(x);
    }
    return bytes;
}

inline const std::vector<GroupItem>& suiteFileGroup() {
    static const std::vector<GroupItem> items = {
        {L"mail", "", true, false},
        {L"mail\\empty.txt", "", false, false},
        {L"mail\\one byte", patternFile(1, 1), false, false},
        {L"mail\\attachments", "", true, false},
        {L"mail\\attachments\\exactly 64 KiB.bin", patternFile(65536, 2), false, false},
        {L"mail\\attachments\\three MiB and 7.bin", patternFile((3u << 20) + 7, 3), false, false},
        {L"mail\\attachments\\kept as storage.doc", patternFile(70000, 4), false, true},
    };
    return items;
}

} // namespace local_source
