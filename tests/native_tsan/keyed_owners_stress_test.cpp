// The drop target's readers by key under concurrent change and lookup, built with ThreadSanitizer: one
// thread inserts and erases as drags come and go, others look readers up by key and by a property, as
// the data-transfer driver's threads do, and keep what they found while they use it. An access to the
// map outside its lock, or to an object freed under a finder that still uses it, fails the run.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "client/KeyedOwners.h"

namespace {

// Plain fields, written once by the constructor and cleared by the destructor: a finder that reads them
// after the object was freed is reported, and one that reads a torn object sees the mismatch.
struct Reader {
    explicit Reader(uint64_t key) : key(key), check(~key) {}
    ~Reader() {
        key = 0;
        check = 0;
    }
    bool whole() const { return key != 0 && check == ~key; }
    uint64_t key;
    uint64_t check;
};

TEST(KeyedOwnersStress, LookupsKeepWhatTheyFoundWhileDragsComeAndGo) {
    KeyedOwners<Reader> readers;
    constexpr uint64_t kDrags = 4000;
    constexpr int kFinders = 4;
    std::atomic<uint64_t> latest{0};
    std::atomic<bool> done{false};
    std::atomic<long> found{0};
    std::atomic<bool> torn{false};
    std::vector<std::thread> threads;
    for (int f = 0; f < kFinders; ++f) {
        threads.emplace_back([&, f] {
            while (!done.load()) {
                const uint64_t key = latest.load();
                // By key as the driver's requests do, or by a property as a drop looks for its reader.
                std::shared_ptr<Reader> reader =
                    f % 2 == 0 ? readers.find(key)
                               : readers.findIf([key](const Reader& r) { return r.key == key; });
                if (!reader) continue;
                ++found;
                // Used after its entry may have gone: the owner the lookup handed out keeps it whole.
                for (int i = 0; i < 8; ++i) {
                    if (!reader->whole() || reader->key != key) torn = true;
                    std::this_thread::yield();
                }
            }
        });
    }
    threads.emplace_back([&] {
        for (uint64_t key = 1; key <= kDrags; ++key) {
            readers.insert(key, std::make_shared<Reader>(key));
            latest = key;
            std::this_thread::yield();
            // A drag that ended, and now and then one that stayed a while.
            if (key % 16 != 0) readers.erase(key);
            if (key > 64 && (key - 64) % 16 == 0) readers.erase(key - 64);
        }
        done = true;
    });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_FALSE(torn.load());
    EXPECT_GT(found.load(), 0);
    EXPECT_EQ(readers.size(), 4u) << "the drags that stayed at the end";
}

} // namespace
