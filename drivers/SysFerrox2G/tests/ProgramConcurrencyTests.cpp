// Programs built at once over one locked buffer, as two channels' clients may: the
// builds share the buffer's page list (its cursor included) and the program table.
#include "ProgramFixture.h"

#include <atomic>
#include <thread>

namespace fxb2::test {
namespace {

using ProgramRaces = Threaded<ProgramTest>;

TEST_F(ProgramRaces, KindBBuildsOverOneBufferFromTwoThreads)
{
    constexpr std::uint32_t kLines = 256;
    constexpr int kRounds = 40;
    const std::uint32_t buffer = LockPages(kLines);
    ASSERT_EQ(SelectKind(1, 0, 0), ERROR_SUCCESS);

    std::atomic<int> failures { 0 };
    const auto client = [&](std::uint32_t bytes, std::uint32_t pitch) {
        Request request = Plain(bytes, kLines, pitch);
        request.bufferIndex[0] = buffer;
        for (int round = 0; round < kRounds; ++round) {
            std::uint32_t index = 0;
            if (Build(request, &index) != ERROR_SUCCESS || Release(index) != ERROR_SUCCESS)
                ++failures;
        }
    };
    // Different line widths walk the buffer's pages differently: the cursor moves
    // under both.
    std::thread first(client, 4096, 4096);
    std::thread second(client, 1000, 4096);
    first.join();
    second.join();
    EXPECT_EQ(failures.load(), 0) << debug.Text();

    // The table came back whole: two programs live at once take two indices.
    Request request = Plain(512, kLines, 4096);
    request.bufferIndex[0] = buffer;
    std::uint32_t one = 0, two = 0;
    ASSERT_EQ(Build(request, &one), ERROR_SUCCESS);
    ASSERT_EQ(Build(request, &two), ERROR_SUCCESS);
    EXPECT_NE(one, two);
}

} // namespace
} // namespace fxb2::test
