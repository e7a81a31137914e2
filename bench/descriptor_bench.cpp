// What a descriptor request from the remote session costs the module beyond the copy it must make anyway:
// a file group descriptor of 100,000 entries (100 folders of 1,000 files, names as a file manager writes
// them) is checked and its flags marked in place, then copied into the target's block, against a plain
// copy of the same bytes into a new block. Prints both times and their ratio from one run; asserts nothing.
// Run: build/native/bin/descriptor_bench
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "channel/wire/ByteOrder.h"
#include "client/data/records/FileGroupDescriptorCheck.h"
#include "client/data/records/FileGroupLayout.h"

namespace {

constexpr uint32_t kFolders = 100;
constexpr uint32_t kFilesPerFolder = 999; // and the folder itself: 1,000 entries each
constexpr uint32_t kEntries = kFolders * (kFilesPerFolder + 1);
constexpr uint32_t kProgressUi = 0x4000;
constexpr int kRounds = 15;

std::vector<uint8_t> buildDescriptor() {
    std::vector<uint8_t> group(file_group::groupBytes(kEntries), 0);
    file_group::writeCount(group.data(), kEntries);
    uint32_t index = 0;
    for (uint32_t folder = 0; folder < kFolders; ++folder) {
        const std::string folderName = "Project files " + std::to_string(folder);
        for (uint32_t file = 0; file <= kFilesPerFolder; ++file) {
            std::string name = folderName;
            if (file != 0) name += "\\Quarterly report (draft " + std::to_string(file) + ").docx";
            const std::u16string wide(name.begin(), name.end());
            file_group::LocalItem item;
            item.attributes = file == 0 ? 0x10 : 0x20;
            item.size = file == 0 ? 0 : 1000u + file;
            item.lastWriteTime = 133000000000000000ull + index;
            item.name = wide.data();
            item.nameLength = wide.size();
            file_group::writeLocalItem(group.data(), index++, item);
        }
    }
    return group;
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The descriptor as the delegate takes it from the driver: checked, every record marked for the
// progress dialog, then copied whole into the block handed to the drop target.
double checkAndCopy(std::vector<uint8_t>& received, volatile uint32_t& sink) {
    const auto start = std::chrono::steady_clock::now();
    const DescriptorCheck check = checkFileGroupDescriptor(received.data(), received.size());
    if (check.verdict != DescriptorVerdict::Valid) {
        std::fprintf(stderr, "descriptor refused: %s at %u\n", descriptorVerdictName(check.verdict),
                     check.item);
        std::exit(1);
    }
    for (uint32_t i = 0; i < check.count; ++i) {
        uint8_t* flags = received.data() + file_group::groupBytes(i) + file_group::kFlags;
        writeU32(flags, readU32(flags) | kProgressUi);
    }
    auto* block = static_cast<uint8_t*>(std::malloc(received.size()));
    std::memcpy(block, received.data(), received.size());
    const double ms = millisecondsSince(start);
    sink = sink + block[received.size() - 1];
    std::free(block);
    return ms;
}

double plainCopy(const std::vector<uint8_t>& received, volatile uint32_t& sink) {
    const auto start = std::chrono::steady_clock::now();
    auto* block = static_cast<uint8_t*>(std::malloc(received.size()));
    std::memcpy(block, received.data(), received.size());
    const double ms = millisecondsSince(start);
    sink = sink + block[received.size() - 1];
    std::free(block);
    return ms;
}

} // namespace

int main() {
    std::vector<uint8_t> received = buildDescriptor();
    volatile uint32_t sink = 0;
    double checked = 1e30, copied = 1e30, checkOnly = 1e30;
    for (int round = 0; round < kRounds; ++round) {
        copied = std::min(copied, plainCopy(received, sink));
        checked = std::min(checked, checkAndCopy(received, sink));
        const auto start = std::chrono::steady_clock::now();
        sink = sink + checkFileGroupDescriptor(received.data(), received.size()).count;
        checkOnly = std::min(checkOnly, millisecondsSince(start));
    }
    std::printf("descriptor_bench: %u entries, %.1f MiB: check, mark and copy %.2f ms, plain copy %.2f ms, "
                "ratio %.2f (the check alone %.2f ms, %.0f ns per entry)\n",
                kEntries, received.size() / 1048576.0, checked, copied, checked / copied, checkOnly,
                checkOnly * 1e6 / kEntries);
    return 0;
}
