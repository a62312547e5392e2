// The I2C command queue on a recording decoder: the byte groups each command becomes,
// the retry of a refusal, the full ring, masked writes and the shadow table. These are
// the steps the interrupt path takes under its lock, called here directly.
#include <systavelpro/I2cQueue.h>

#include <chips/Bt878Registers.h>

#include <gtest/gtest.h>

#include <deque>
#include <vector>

namespace {

using namespace bt878;
using tp::CI2CQueue;

// The mode bits expected in every group word, whatever the command.
constexpr ULONG kRate = BT878_I2C_MODE | BT878_I2C_SCL | BT878_I2C_SDA;

// Stands in for the chip: a started transfer is only recorded as its register word. Nothing
// completes by itself; the test calls OnInterrupt with true for an acknowledge and false for a
// refusal.
class RecordingQueue final : public CI2CQueue {
public:
    void SetRate(ULONG) override { }
    void SetNoStop(bool) override { }
    void StartTransfer(const Command& record) override { words.push_back(GroupWord(record, kRate)); }
    UCHAR ReadByte() override
    {
        // With nothing queued the read gives 0xFF, as an idle bus with its lines pulled high
        // would.
        const UCHAR byte = received.empty() ? 0xFF : received.front();
        if (!received.empty())
            received.pop_front();
        return byte;
    }
    std::vector<ULONG> words;
    std::deque<UCHAR> received;
};

TEST(I2cQueue, ThreeByteWriteIsAGroupWithoutStopThenAContinuation)
{
    RecordingQueue queue;
    UCHAR data[3] = { 0x10, 0xAB, 0xCD };
    // 0xEE is neither success (1) nor failure (0), so a status that was never written shows up.
    UCHAR status = 0xEE;
    ASSERT_TRUE(queue.Post(0x50, 0, 0, 3, data, CI2CQueue::kKindSync, &status));
    queue.Kick();
    ASSERT_EQ(queue.words.size(), 1u);
    // The 7-bit address sits above the read bit: 0x50 << 25 puts 0xA0 in the top byte. The next
    // two bytes come from data, not from the two zero arguments of Post.
    EXPECT_EQ(
        queue.words[0], 0x50u << 25 | 0x10u << 16 | 0xABu << 8 | kRate | BT878_I2C_W3B | BT878_I2C_NOSTOP);
    queue.OnInterrupt(true);
    ASSERT_EQ(queue.words.size(), 2u);
    // The third byte moves to the top, where the address was.
    EXPECT_EQ(queue.words[1], 0xCDu << 24 | kRate | BT878_I2C_NOSTART) << "one byte, no start, a stop";
    queue.OnInterrupt(true);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(queue.Pending(), 0);
}

TEST(I2cQueue, TwoByteReadKeepsTheBusAfterTheFirstByte)
{
    RecordingQueue queue;
    UCHAR data[2] {};
    UCHAR status = 0xEE;
    queue.received = { 0x12, 0x34 };
    ASSERT_TRUE(queue.PostRead(0x21, 2, data, CI2CQueue::kKindSync, &status));
    queue.Kick();
    // Only the first word carries the address, the read bit and NOSTOP; the second just fetches
    // the last byte and ends the transfer.
    EXPECT_EQ(queue.words[0], 0x21u << 25 | BT878_I2C_READ | kRate | BT878_I2C_W3B | BT878_I2C_NOSTOP);
    queue.OnInterrupt(true);
    EXPECT_EQ(queue.words.at(1), kRate | BT878_I2C_NOSTART);
    queue.OnInterrupt(true);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(data[0], 0x12);
    EXPECT_EQ(data[1], 0x34);
}

TEST(I2cQueue, OneRefusalIsRetriedTwoFailTheCommandAndTheNextStarts)
{
    RecordingQueue queue;
    UCHAR first = 0xEE;
    UCHAR second = 0xEE;
    UCHAR third = 0xEE;
    queue.Post(0x30, 0x51, 0, 1, nullptr, CI2CQueue::kKindSync, &first);
    queue.Post(0x31, 0x51, 0, 1, nullptr, CI2CQueue::kKindSync, &second);
    queue.Post(0x32, 0x51, 0, 1, nullptr, CI2CQueue::kKindSync, &third);
    queue.Kick();
    queue.OnInterrupt(false);
    queue.OnInterrupt(true);
    EXPECT_EQ(first, 1) << "refused once, then acknowledged";
    // The count of refusals starts anew for each command: the one spent on the first does not
    // count against the second.
    queue.OnInterrupt(false);
    queue.OnInterrupt(false);
    EXPECT_EQ(second, 0) << "refused twice in a row";
    EXPECT_EQ(queue.words.back() >> 25, 0x32u) << "the next command started at once";
    // The third command is on the bus but unfinished, and still counts as pending.
    EXPECT_EQ(queue.Pending(), 1);
}

TEST(I2cQueue, FullRingDropsTheNextCommandAndKeepsItself)
{
    RecordingQueue queue;
    // Without a Kick nothing leaves the ring, so it fills to exactly kRingSize.
    for (LONG i = 0; i < CI2CQueue::kRingSize; ++i)
        ASSERT_TRUE(queue.Post(0x20, static_cast<UCHAR>(i), 0, 1, nullptr, CI2CQueue::kKindNone, nullptr));
    EXPECT_FALSE(queue.Post(0x21, 0, 0, 1, nullptr, CI2CQueue::kKindNone, nullptr));
    EXPECT_EQ(queue.Pending(), CI2CQueue::kRingSize);
    EXPECT_EQ(queue.WriteSync(0x22, 0, 0, 1, nullptr, 0), 0) << "no interrupt: nothing queued, no wait";
}

TEST(I2cQueue, MaskedWritesTakeOnlyTheMaskedBytesFromTheCaller)
{
    RecordingQueue queue;
    EXPECT_FALSE(queue.PostMasked(0x27, 0x11, 0x22, 2, nullptr, CI2CQueue::kKindNone, nullptr, 0x00FF))
        << "no shadow entry";
    queue.RegisterShadowDevice(0x27);
    // A fresh entry reads 0xFF, 0xFF. Mask 0x00FF keeps the first byte and takes 0x22 for the
    // second.
    ASSERT_TRUE(queue.PostMasked(0x27, 0x11, 0x22, 2, nullptr, CI2CQueue::kKindNone, nullptr, 0x00FF));
    UCHAR byte1 = 0;
    UCHAR byte2 = 0;
    ASSERT_TRUE(queue.Shadow(0x27, &byte1, &byte2));
    EXPECT_EQ(byte1, 0xFF);
    EXPECT_EQ(byte2, 0x22);
    // The shadow changes when a command is posted, not when it is sent, so this merge builds on
    // the 0x22 above.
    ASSERT_TRUE(queue.PostMasked(0x27, 0x33, 0x44, 2, nullptr, CI2CQueue::kKindNone, nullptr, 0xFF00));
    ASSERT_TRUE(queue.Shadow(0x27, &byte1, &byte2));
    EXPECT_EQ(byte1, 0x33);
    EXPECT_EQ(byte2, 0x22);
    queue.Kick();
    // The first command keeps the bytes merged at its own post: 0xFF22, not the later 0x3322.
    EXPECT_EQ((queue.words[0] >> 8) & 0xFFFF, 0xFF22u) << "the merged bytes went out";
}

TEST(I2cQueue, EleventhShadowDeviceFindsNoEntry)
{
    RecordingQueue queue;
    // Ten entries take 0x20 to 0x29. The next address is dropped without an error, and the last
    // one stored must still be found.
    for (UCHAR address = 0x20; address < 0x20 + CI2CQueue::kShadowEntries; ++address)
        queue.RegisterShadowDevice(address);
    queue.RegisterShadowDevice(0x40);
    UCHAR byte1 = 0;
    UCHAR byte2 = 0;
    EXPECT_FALSE(queue.Shadow(0x40, &byte1, &byte2));
    EXPECT_TRUE(queue.Shadow(0x29, &byte1, &byte2));
}

} // namespace
