#pragma once
// Which folders the walk of a dropped folder descends into.
#include <windows.h>

#include <cstdint>

// A folder inside a dropped folder is walked unless it is a link: a link may lead anywhere (out of the
// tree, back to the folder itself, over a whole disk), so it reaches the server as an empty folder. Links
// are the reparse points whose tag is a name surrogate (junctions and mount points, symbolic links) and
// those of tag 0, which is how Wine reports a symbolic link of the Unix side. Any other reparse point, a
// cloud file's placeholder or a deduplicated folder, holds contents of its own and is walked. The tag is
// the search's (dwReserved0), which means something only for a reparse point.
inline bool walkDescendsInto(uint32_t attributes, uint32_t reparseTag) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return true;
    return reparseTag != 0 && !IsReparseTagNameSurrogate(reparseTag);
}
