// The guarded lists under concurrent change and use, built with ThreadSanitizer: writers append and
// replace while readers take snapshots and sizes. Any access outside the list's lock is reported as
// a data race, which fails the run.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "protocol/GuardedList.h"

namespace {

TEST(GuardedListStress, ChangesAndSnapshotsFromManyThreads) {
    GuardedList<std::vector<int>> list;
    constexpr int kWriters = 4;
    constexpr int kReaders = 4;
    constexpr int kRounds = 1000;
    std::atomic<bool> go{false};
    std::atomic<long> seen{0};
    std::atomic<bool> torn{false};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < kRounds; ++i) {
                if (w == 0 && i % 20 == 19)
                    list.replace({std::vector<int>(8, i)});
                else
                    list.add(std::vector<int>(8, i));
            }
        });
    }
    for (int r = 0; r < kReaders; ++r) {
        threads.emplace_back([&] {
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < kRounds; ++i) {
                // Every item is whole: a copy made while another thread moved the storage would not be.
                for (const std::vector<int>& item : list.snapshot()) {
                    if (item.size() != 8 || item.front() != item.back()) torn = true;
                }
                seen += static_cast<long>(list.size());
            }
        });
    }
    go = true;
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_FALSE(torn.load());
    EXPECT_GT(seen.load(), 0);
    EXPECT_GT(list.size(), 0u);
}

} // namespace
