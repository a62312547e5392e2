// The process-wide lock and the root exception class, as their users rely on them.
#include "core/GlobalLock.h"
#include "core/Exception.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace Corvane::Lumagrab::Internal;

namespace {

class TextException : public Corvane::Exception {
public:
    explicit TextException(std::string text)
        : m_text(std::move(text))
    {
    }
    const char* What() const override { return m_text.c_str(); }

private:
    std::string m_text;
};

} // namespace

TEST(CoreException, CaughtThroughTheRoot)
{
    try {
        throw TextException("board gone");
    } catch (const Corvane::Exception& e) {
        EXPECT_STREQ(e.What(), "board gone");
    }
}

TEST(GlobalLock, IsReentrant)
{
    EnterGlobalLock();
    EnterGlobalLock();
    LeaveGlobalLock();
    LeaveGlobalLock();
}

// Threads racing on the first entry must all get the same lock, so increments
// made under it are never lost.
TEST(GlobalLock, FirstEntryRaceYieldsOneLock)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    int counter = 0;
    std::atomic<bool> go { false };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < kRounds; ++i) {
                GlobalLockGuard guard;
                ++counter;
            }
        });
    }
    go = true;
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(counter, kThreads * kRounds);
}
