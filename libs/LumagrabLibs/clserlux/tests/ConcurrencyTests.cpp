// Opens and closes of one port from several threads, over the double: a port is held by
// one caller at a time, and every handle the library opened is closed exactly once.
#include "PortDoubles.h"
#include "SerialLibrary.h"

#include <atomic>
#include <latch>
#include <map>
#include <thread>
#include <vector>

namespace clserlux::test {
namespace {

class PortRaces : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : { "Sorvel00", "Sorvel10" })
            ports.Add(name);
        library = std::make_unique<SerialLibrary>();
        ASSERT_TRUE(library->Loaded());
        ASSERT_EQ(library->Count(), 2u);
        ports.ClearLog();
    }

    // Each open of the log closed exactly once, and nothing open.
    void ExpectEveryOpenClosedOnce()
    {
        std::map<std::uint64_t, int> closes;
        for (const DoubleCall& call : ports.Calls("open"))
            closes[call.file] = 0;
        for (const DoubleCall& call : ports.Calls("close")) {
            ASSERT_TRUE(closes.count(call.file)) << "a close without its open";
            ++closes[call.file];
        }
        for (const auto& [file, count] : closes)
            EXPECT_EQ(count, 1) << "open " << file;
        EXPECT_EQ(ports.OpenPorts(), 0u);
    }

    PortDoubles ports;
    std::unique_ptr<SerialLibrary> library;
};

// Two inits of one port: one wins and keeps its handle, the other is told the port is in
// use and takes nothing from the winner.
TEST_F(PortRaces, TwoInitsOfOnePortGiveOneOwner)
{
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        std::latch start(2);
        std::int32_t results[2] = {};
        void* refs[2] = {};
        std::vector<std::thread> threads;
        for (int t = 0; t < 2; ++t)
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                results[t] = library->SerialInit(0, &refs[t]);
            });
        for (std::thread& thread : threads)
            thread.join();
        ASSERT_EQ(std::min(results[0], results[1]), CL_ERR_PORT_IN_USE);
        ASSERT_EQ(std::max(results[0], results[1]), CL_ERR_NO_ERR);
        ASSERT_EQ(refs[0], refs[1]);
        std::uint32_t mask = 0;
        ASSERT_EQ(library->GetSupportedBaudRates(refs[0], &mask), CL_ERR_NO_ERR)
            << "the winner's handle kept";
        ASSERT_EQ(ports.OpenPorts(), 1u);
        ASSERT_EQ(library->SerialClose(refs[0]), CL_ERR_NO_ERR);
    }
    ExpectEveryOpenClosedOnce();
}

// Inits and closes of two ports hammered from several threads, every thread closing
// the port whether its init won or not: closes meet on one record while other threads'
// inits reuse handle values, and none is closed twice.
TEST_F(PortRaces, InitsAndClosesCloseEveryOpenOnce)
{
    constexpr int kThreads = 6;
    constexpr int kRounds = 2000;
    std::latch start(kThreads);
    std::atomic<int> opened { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int round = 0; round < kRounds; ++round) {
                // Half the threads on each port, swapping every round.
                const std::uint32_t index = static_cast<std::uint32_t>((t + round) % 2);
                void* ref = nullptr;
                if (library->SerialInit(index, &ref) == CL_ERR_NO_ERR)
                    ++opened;
                library->SerialClose(ref);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_GT(opened.load(), 0);
    EXPECT_EQ(ports.Calls("open").size(), static_cast<std::size_t>(opened.load()));
    ExpectEveryOpenClosedOnce();
    // Both records are closed and open again.
    for (std::uint32_t index = 0; index < 2; ++index) {
        void* ref = library->Init(index);
        EXPECT_EQ(library->SerialClose(ref), CL_ERR_NO_ERR);
    }
}

} // namespace
} // namespace clserlux::test
