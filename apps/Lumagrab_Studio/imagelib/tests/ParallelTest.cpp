// The operations' worker pool: every row in exactly one band, whoever runs it, with
// callers racing for the pool and work that splits again inside a band.
#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../src/ZParallel.h"

namespace {

class ThreadSetting : public ::testing::Test {
protected:
    void TearDown() override { ZSetOperationThreads(0); }
};

// Counts how often each row ran; every count must be one.
void ExpectEachRowOnce(const std::vector<std::atomic<int>>& runs, const char* what)
{
    for (size_t row = 0; row < runs.size(); ++row)
        ASSERT_EQ(runs[row].load(), 1) << what << ": row " << row;
}

TEST_F(ThreadSetting, EveryRowRunsOnceForEveryShape)
{
    struct Case {
        int32_t threads;
        int32_t count;
        int32_t minBand;
    };
    const Case cases[] = {
        { 8, 1, 1 }, // one row: the caller alone
        { 8, 7, 1 }, // fewer rows than bands would be
        { 8, 1000, 1 }, { 8, 1001, 37 }, // bands that do not divide the rows
        { 8, 100, 60 }, // one band's worth: the caller alone
        { 3, 4096, 16 }, { 1, 4096, 1 }, // one thread: never the pool
    };
    for (const Case& c : cases) {
        ZSetOperationThreads(c.threads);
        std::vector<std::atomic<int>> runs(static_cast<size_t>(c.count));
        std::atomic<int> bands { 0 };
        ZParallelRows(c.count, c.minBand, [&](int32_t begin, int32_t end) {
            EXPECT_LT(begin, end);
            ++bands;
            for (int32_t row = begin; row < end; ++row)
                ++runs[static_cast<size_t>(row)];
        });
        ExpectEachRowOnce(runs, "rows");
        if (c.threads == 1 || c.count < 2 * c.minBand) {
            EXPECT_EQ(bands.load(), 1) << c.count << " rows";
        }
    }
}

TEST_F(ThreadSetting, ZeroRowsRunNothing)
{
    bool ran = false;
    ZParallelRows(0, 1, [&](int32_t, int32_t) { ran = true; });
    EXPECT_FALSE(ran);
}

TEST_F(ThreadSetting, TheSettingIsClampedAndZeroIsTheDefault)
{
    ZSetOperationThreads(0);
    const int32_t defaults = ZGetOperationThreads();
    EXPECT_GE(defaults, 1);
    EXPECT_LE(defaults, 8);
    ZSetOperationThreads(-5);
    EXPECT_EQ(ZGetOperationThreads(), defaults);
    ZSetOperationThreads(1000);
    EXPECT_EQ(ZGetOperationThreads(), 8);
    ZSetOperationThreads(2);
    EXPECT_EQ(ZGetOperationThreads(), 2);
}

// Callers on several threads at once, each with its own rows, some splitting again
// inside a band: none waits for another's work, none loses a row.
TEST_F(ThreadSetting, CallersRacingForThePoolEachGetEveryRow)
{
    ZSetOperationThreads(4);
    constexpr int kCallers = 4;
    constexpr int32_t kRows = 512;
    std::vector<std::thread> callers;
    std::atomic<int> failures { 0 };
    for (int caller = 0; caller < kCallers; ++caller) {
        callers.emplace_back([&, caller] {
            for (int round = 0; round < 50; ++round) {
                std::vector<std::atomic<int>> runs(kRows);
                ZParallelRows(kRows, 8, [&](int32_t begin, int32_t end) {
                    if (caller == 0) {
                        // Nested: runs on this thread, the pool being busy with us.
                        ZParallelRows(end - begin, 1, [&](int32_t b, int32_t e) {
                            for (int32_t row = b; row < e; ++row)
                                ++runs[static_cast<size_t>(begin + row)];
                        });
                        return;
                    }
                    for (int32_t row = begin; row < end; ++row)
                        ++runs[static_cast<size_t>(row)];
                });
                if (!std::all_of(runs.begin(), runs.end(), [](const std::atomic<int>& n) { return n == 1; }))
                    ++failures;
            }
        });
    }
    for (std::thread& t : callers)
        t.join();
    EXPECT_EQ(failures.load(), 0);
}

} // namespace
