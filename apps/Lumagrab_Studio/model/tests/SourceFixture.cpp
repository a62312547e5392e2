// The source tests' clock, boards and helpers.
#include "SourceFixture.h"

#include "imagelib/ZErrors.h"
#include "imagelib/ZThreadContext.h"

#include <fstream>

namespace ModelTests {

namespace {

win32::VirtualClock* g_clock = nullptr;

// Installed before any test opens the driver, and never removed: the driver's thread
// waits on it until the library unloads.
class ClockEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ::setenv("TZ", "UTC", 1);
        tzset();
        g_clock = new win32::VirtualClock(1'000'000'000);
        win32::SetClock(g_clock);
    }
};

const auto* const g_clockEnvironment = ::testing::AddGlobalTestEnvironment(new ClockEnvironment);

} // namespace

win32::VirtualClock& Clock()
{
    return *g_clock;
}

void SourceTest::WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::trunc) << text;
}

std::vector<LuTestWrite> SourceTest::Writes()
{
    const uint32_t count = LuTestWriteLog(0, nullptr, 0);
    std::vector<LuTestWrite> writes(count);
    if (count != 0)
        writes.resize(LuTestWriteLog(0, writes.data(), count));
    return writes;
}

int64_t SourceTest::RunAdvancing(const std::function<void()>& op, int64_t stepMs)
{
    const int64_t start = Clock().Now();
    std::atomic<bool> done { false };
    std::thread worker([&] {
        op();
        done = true;
    });
    while (!done) {
        Clock().AdvanceBy(stepMs * win32::kNanosecondsPerMillisecond);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    worker.join();
    return (Clock().Now() - start) / win32::kNanosecondsPerMillisecond;
}

} // namespace ModelTests
