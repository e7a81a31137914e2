#pragma once
// One request for the data of a local object, and its answer, as the data-transfer callbacks hand them to
// a reader and its delegates.
#include <cstdint>

struct DataRequest {
    uint32_t dataFormat = 0; // 0xD002 the file group descriptor, 0xD003 the contents of one file
    uint32_t aspect = 0;     // carried, not read
    int32_t lindex = -1;     // the file's index for 0xD003
    uint32_t tymed = 0;      // the medium the requester wants; carried, not read
};

// A descriptor {TYMED_HGLOBAL, byte count, buffer} that stays the delegate's own, or a stream
// {TYMED_ISTREAM, 8, IStream*} whose one reference belongs to the reader streams' registry.
struct DataResult {
    uint32_t tymed = 0;
    uint32_t size = 0;
    uint64_t data = 0;
};
