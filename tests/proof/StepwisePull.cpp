/*
 * Runs the pull as a small state machine: step() picks the next request from described_, stream_,
 * readToEnd_ and item_, and sends at most one per call. Each answer goes through count(), whose
 * failed_ flag is never cleared, so one bad answer ends the pull. The request methods can also be
 * called between steps; they share the counters and that flag.
 */
#include "proof/StepwisePull.h"

#include <shlobj.h>

#include <cstring>

namespace proof {
namespace {

constexpr uint32_t kFileGroupDescriptor = 0xD002;
constexpr uint32_t kChunk = 64 * 1024;

} // namespace

// The result speaks for the whole pull: a good answer after a bad one still gives false.
bool StepwisePull::count(uint32_t status, const XfrServerAnswer& answer) {
    ++requests_;
    replies_ += answer.replies;
    // Status 2: the callback did not return within the double's bound.
    if (status != 0 || answer.replies != 1 || FAILED(answer.hr)) failed_ = true;
    return !failed_;
}

XfrServerAnswer StepwisePull::getDescriptor() {
    XfrServerAnswer answer{};
    std::vector<uint8_t> descriptor(1 << 20);
    const uint32_t status =
        XfrServer::get().getData(object_, kFileGroupDescriptor, 0, -1, TYMED_HGLOBAL, descriptor.data(),
                                 static_cast<uint32_t>(descriptor.size()), &answer);
    // A repeated request is counted but not parsed, so the item lists don't grow twice.
    if (!count(status, answer) || described_) return answer;
    described_ = true;
    UINT items = 0;
    if (answer.copied >= sizeof items) std::memcpy(&items, descriptor.data(), sizeof items);
    // Two items need 4 + 2 * 592 = 1188 bytes. Under 4 bytes, items stays 0 and this check still
    // fails.
    if (answer.copied < sizeof(UINT) + static_cast<size_t>(items) * sizeof(FILEDESCRIPTORW)) {
        failed_ = true;
        return answer;
    }
    for (UINT i = 0; i < items; ++i) {
        FILEDESCRIPTORW d{};
        std::memcpy(&d, descriptor.data() + sizeof(UINT) + i * sizeof d, sizeof d);
        d.cFileName[MAX_PATH - 1] = L'\0';
        names_.push_back(d.cFileName);
        attributes_.push_back(d.dwFileAttributes);
        contents_.emplace_back();
    }
    return answer;
}

XfrServerAnswer StepwisePull::open(uint32_t index) {
    // The open request's record: the object at offset 16, the item's index at 48.
    uint8_t record[52] = {};
    std::memcpy(record + 16, &object_, sizeof object_);
    std::memcpy(record + 48, &index, sizeof index);
    XfrServerAnswer answer{};
    count(XfrServer::get().openStream(record, sizeof record, &answer), answer);
    return answer;
}

XfrServerAnswer StepwisePull::read(uint64_t stream) {
    std::vector<char> buffer(kChunk);
    XfrServerAnswer answer{};
    count(XfrServer::get().read(stream, kChunk, buffer.data(), kChunk, &answer), answer);
    // Bytes read from another stream are counted as a request but not stored.
    if (!failed_ && stream == stream_ && item_ < contents_.size())
        contents_[item_].append(buffer.data(), answer.copied);
    return answer;
}

bool StepwisePull::step() {
    if (failed_ || done_) return false;
    if (!described_) {
        getDescriptor();
        return !failed_;
    }
    if (stream_ == 0) {
        // Folders are passed over without a request.
        while (item_ < names_.size() && (attributes_[item_] & FILE_ATTRIBUTE_DIRECTORY))
            ++item_;
        if (item_ == names_.size()) {
            done_ = true;
            return false;
        }
        const XfrServerAnswer answer = open(item_);
        if (failed_) return false;
        // Set here, not in open(), so an extra open() leaves the pull's own stream alone.
        stream_ = answer.stream;
        readToEnd_ = false;
        return true;
    }
    if (!readToEnd_) {
        const XfrServerAnswer answer = read(stream_);
        // A 100000-byte file can take reads of 65536, 34464 and 0; the next step closes it.
        readToEnd_ = !failed_ && answer.size == 0;
        return !failed_;
    }
    XfrServerAnswer answer{};
    count(XfrServer::get().closeStream(stream_, &answer), answer);
    stream_ = 0;
    ++item_;
    return !failed_;
}

bool StepwisePull::all() {
    while (step()) {
    }
    // step() gives false for both endings; failed_ tells them apart.
    return !failed_;
}

} // namespace proof
