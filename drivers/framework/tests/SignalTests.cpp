// Signal queues of the framework's board device: user events registered by request,
// records posted with per-signal limits and popped in order, posts from user mode to
// channels and to every queue, a doorbell interrupt's DPC reaching a user event, and
// queues released by their owner's close.
#include "FrameworkFixture.h"

#include "drivers/FrameworkTestProtocol.h"

#include <kernel/Verifier.h>
#include <lumaproto/BoardProtocol.h>
#include <win32/Sync.h>

#include <array>
#include <cstdint>
#include <vector>

namespace framework::test {
namespace {

using namespace lumaproto;
using Record = std::array<std::uint32_t, 3>;
constexpr Record kEmpty { 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF };

class Signals : public BoardsTest {
protected:
    void SetUp() override
    {
        LoadOver("fwtest", 1);
        device = Open("fwtest0");
        ASSERT_NE(device, INVALID_HANDLE_VALUE);
    }
    void TearDown() override
    {
        for (HANDLE event : events)
            CloseHandle(event);
        if (device != INVALID_HANDLE_VALUE)
            CloseHandle(device);
        BoardsTest::TearDown();
    }

    DWORD Call(DWORD code, const void* in, DWORD inLength, void* out, DWORD outLength, HANDLE on = nullptr)
    {
        DWORD returned = 0;
        return DeviceIoControl(on != nullptr ? on : device, code, const_cast<void*>(in), inLength, out,
                   outLength, &returned, nullptr)
            ? ERROR_SUCCESS
            : GetLastError();
    }
    // Registers a new auto-reset event; the queue's index, or -1 with the error in `error`.
    std::int64_t Register(HANDLE on = nullptr, DWORD* error = nullptr)
    {
        HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        events.push_back(event);
        lastEvent = event;
        RegisterEventIn in { reinterpret_cast<std::uint64_t>(event) };
        std::uint32_t index = 0;
        const DWORD result = Call(Code(kRegisterEvent), &in, sizeof in, &index, sizeof index, on);
        if (error != nullptr)
            *error = result;
        return result == ERROR_SUCCESS ? static_cast<std::int64_t>(index) : -1;
    }
    DWORD ReleaseQueue(std::uint32_t index, HANDLE on = nullptr)
    {
        return Call(Code(kReleaseEvent), &index, sizeof index, nullptr, 0, on);
    }
    Record Pop(std::uint32_t index, DWORD* error = nullptr)
    {
        Record record { 0, 0, 0 };
        const DWORD result = Call(Code(kPopSignal), &index, sizeof index, record.data(), sizeof record);
        if (error != nullptr)
            *error = result;
        return record;
    }
    std::vector<Record> PopAll(std::uint32_t index)
    {
        std::vector<Record> records;
        for (Record r = Pop(index); r != kEmpty; r = Pop(index))
            records.push_back(r);
        return records;
    }
    DWORD Post(std::uint32_t operation, std::uint32_t signal, std::uint32_t value, std::uint32_t extra,
        std::uint32_t mask = 0)
    {
        PostSignalIn in { operation, signal, value, extra, mask };
        return Call(Code(kPostSignal), &in, sizeof in, nullptr, 0);
    }

    static DWORD ErrorOf(NTSTATUS status) { return RtlNtStatusToDosError(status); }

    HANDLE device = INVALID_HANDLE_VALUE;
    std::vector<HANDLE> events;
    HANDLE lastEvent = nullptr;
};

TEST_F(Signals, SixtyFiveQueuesFitAndAReleasedIndexIsGivenAgain)
{
    for (std::int64_t i = 0; i < 65; ++i)
        ASSERT_EQ(Register(), i);
    DWORD error = 0;
    EXPECT_EQ(Register(nullptr, &error), -1);
    EXPECT_EQ(error, ErrorOf(STATUS_UNSUCCESSFUL));
    ASSERT_EQ(ReleaseQueue(10), ERROR_SUCCESS);
    EXPECT_EQ(ReleaseQueue(10), ErrorOf(STATUS_UNSUCCESSFUL));
    EXPECT_EQ(Register(), 10);
}

TEST_F(Signals, AnEventHandleThatCannotBeReferencedTakesNoSlot)
{
    kernel::FaultRecorder recorder;
    for (std::uint64_t handle : { 0ull, 0x12345ull, 0xFFFFFFFFFFFFFFFFull }) {
        RegisterEventIn in { handle };
        std::uint32_t index = 0;
        EXPECT_NE(Call(Code(kRegisterEvent), &in, sizeof in, &index, sizeof index), ERROR_SUCCESS) << handle;
    }
    // Not an event: the device's own handle.
    RegisterEventIn in { reinterpret_cast<std::uint64_t>(device) };
    std::uint32_t index = 0;
    EXPECT_NE(Call(Code(kRegisterEvent), &in, sizeof in, &index, sizeof index), ERROR_SUCCESS);
    EXPECT_EQ(Register(), 0) << "no failed registration kept a slot";
}

// Records per signal are limited: further posts of that signal are dropped, others
// still get through, and a pop makes room again. The event is set when, and only
// when, a record was queued.
TEST_F(Signals, PostsAreLimitedPerSignalAndPopInOrder)
{
    const std::int64_t queue = Register();
    ASSERT_EQ(queue, 0);
    EXPECT_EQ(Pop(0), kEmpty) << "an empty queue answers three words of 0xFFFFFFFF";
    const struct {
        std::uint32_t signal;
        int posts;
        size_t kept;
    } cases[] = { { 1, 3, 2 }, { 17, 80, 78 }, { 19, 1, 1 }, { 0, 2, 2 } };
    for (const auto& c : cases) {
        for (int i = 0; i < c.posts; ++i)
            ASSERT_EQ(Post(1, c.signal, static_cast<std::uint32_t>(i), 7), ERROR_SUCCESS);
        const std::vector<Record> records = PopAll(0);
        ASSERT_EQ(records.size(), c.kept) << c.signal;
        for (size_t i = 0; i < records.size(); ++i)
            EXPECT_EQ(records[i], (Record { c.signal, static_cast<std::uint32_t>(i), 7 }));
    }
    // After a pop the signal is accepted again.
    Post(1, 1, 1, 0);
    Post(1, 1, 2, 0);
    EXPECT_EQ(Pop(0), (Record { 1, 1, 0 }));
    Post(1, 1, 3, 0);
    EXPECT_EQ(PopAll(0), (std::vector<Record> { { 1, 2, 0 }, { 1, 3, 0 } }));

    ResetEvent(lastEvent);
    Post(1, 20, 0, 0);
    EXPECT_EQ(WaitForSingleObject(lastEvent, 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "signal 20 is not queued";
    EXPECT_EQ(Pop(0), kEmpty);
    Post(1, 4, 0, 0);
    EXPECT_EQ(WaitForSingleObject(lastEvent, 0), static_cast<DWORD>(WAIT_OBJECT_0));
}

TEST_F(Signals, PostsToChannelsGoToTheirQueueOrToEveryQueue)
{
    ASSERT_EQ(Register(), 0);
    ASSERT_EQ(Register(), 1);
    // No queue bound to either channel: every queue hears {signal, 2, channel}.
    ASSERT_EQ(Post(0, 5, 99, 98, 3), ERROR_SUCCESS);
    for (std::uint32_t q : { 0u, 1u })
        EXPECT_EQ(PopAll(q), (std::vector<Record> { { 5, 2, 0 }, { 5, 2, 1 } })) << q;
    // Channel 0 bound to queue 1: its post is the caller's record, to that queue only.
    const std::int32_t bind[2] = { 0, 1 };
    ASSERT_EQ(Call(Code(kFwTestBindChannel), bind, sizeof bind, nullptr, 0), ERROR_SUCCESS);
    ASSERT_EQ(Post(0, 6, 99, 98, 3), ERROR_SUCCESS);
    EXPECT_EQ(PopAll(0), (std::vector<Record> { { 6, 2, 1 } }));
    EXPECT_EQ(PopAll(1), (std::vector<Record> { { 6, 99, 98 }, { 6, 2, 1 } }));
    ASSERT_EQ(Post(0, 6, 99, 98, 0), ERROR_SUCCESS);
    EXPECT_EQ(PopAll(1), std::vector<Record> {}) << "mask 0 posts nothing";
    EXPECT_EQ(Post(2, 6, 0, 0), ErrorOf(STATUS_UNSUCCESSFUL));
}

// The port module's boards are a family whose post request names three channels and
// posts 4 for a channel bound to no queue.
class FamilySignals : public Signals {
protected:
    void SetUp() override
    {
        LoadOver("fwtestport", 1);
        device = Open("fwtestp0");
        ASSERT_NE(device, INVALID_HANDLE_VALUE);
    }
};

TEST_F(FamilySignals, PostsToChannelsFollowTheFamilysChannelCountAndUnboundValue)
{
    ASSERT_EQ(Register(), 0);
    ASSERT_EQ(Post(0, 5, 99, 98, 0x4), ERROR_SUCCESS);
    EXPECT_EQ(PopAll(0), (std::vector<Record> { { 5, 4, 2 } }));
    ASSERT_EQ(Post(0, 5, 99, 98, 0x8), ERROR_SUCCESS);
    EXPECT_EQ(PopAll(0), std::vector<Record> {}) << "bit 3 names no channel of this family";
}

// Operation 1 goes round every queue once per post, its start moving on each time and
// wrapping past the last queue.
TEST_F(Signals, PostsToEveryQueueKeepGoingRoundTheTable)
{
    ASSERT_EQ(Register(), 0);
    ASSERT_EQ(Register(), 1);
    ASSERT_EQ(Register(), 2);
    for (std::uint32_t post = 0; post < 7; ++post)
        ASSERT_EQ(Post(1, post % 20, post, 0), ERROR_SUCCESS);
    for (std::uint32_t q = 0; q < 3; ++q)
        EXPECT_EQ(PopAll(q).size(), 7u) << q;
}

TEST_F(Signals, ChecksAlwaysSucceed)
{
    const std::vector<std::vector<std::uint8_t>> inputs
        = { {}, { 1 }, { 0, 0, 0, 0 }, { 0xFF, 0xFF, 0xFF, 0xFF } };
    for (const auto& in : inputs)
        EXPECT_EQ(Call(Code(kCheckEvent), in.empty() ? nullptr : in.data(), static_cast<DWORD>(in.size()),
                      nullptr, 0),
            ERROR_SUCCESS);
    DWORD error = 0;
    Pop(0, &error);
    EXPECT_EQ(error, ErrorOf(STATUS_UNSUCCESSFUL)) << "popping a queue that does not exist";
}

TEST_F(Signals, TheDoorbellsInterruptReachesTheUserEventThroughTheDpc)
{
    ASSERT_EQ(Register(), 0);
    HANDLE event = lastEvent;
    boards[0]->Window(0)->Write(testboard::TB_REG_DOORBELL, 4, testboard::TB_DOORBELL_RAISE);
    kernel::Pump();
    ASSERT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(Pop(0), (Record { kFwTestDoorbellSignal, 1, 0 }));
    EXPECT_EQ(Pop(0), kEmpty);
    boards[0]->Window(0)->Write(testboard::TB_REG_DOORBELL, 4, testboard::TB_DOORBELL_RAISE);
    kernel::Pump();
    EXPECT_EQ(Pop(0), (Record { kFwTestDoorbellSignal, 2, 0 }));
}

TEST_F(Signals, AClosingHandleReleasesOnlyItsOwnQueuesAndAnyHandleMayReleaseAny)
{
    HANDLE other = Open("fwtest0");
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    ASSERT_EQ(Register(), 0);
    ASSERT_EQ(Register(other), 1);
    ASSERT_EQ(Register(other), 2);
    EXPECT_EQ(ReleaseQueue(2, device), ERROR_SUCCESS) << "another handle's queue";
    CloseHandle(other);
    DWORD error = 0;
    Pop(1, &error);
    EXPECT_EQ(error, ErrorOf(STATUS_UNSUCCESSFUL));
    Pop(0, &error);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(Register(), 1) << "the high-water mark fell past the freed slots";
}

} // namespace
} // namespace framework::test
