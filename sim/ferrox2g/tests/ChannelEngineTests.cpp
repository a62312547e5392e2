// The simulated board's channel engines and cameras, driven through its registers as a
// driver would: descriptors through the block-write engine, lists, routes, run bits.
#include "BoardFixture.h"

#include <chips/BlockWriteRegisters.h>
#include <chips/BusBridgeRegisters.h>
#include <kernel/PhysicalMemory.h>

#include <cstring>
#include <string>
#include <vector>

namespace simfx2g::testing {
namespace {

using namespace fx2g;

struct Desc {
    std::uint64_t bus;
    // The byte count together with flags such as FX2G_DESCRIPTOR_DISCARD. WriteList adds the mark
    // of the last descriptor itself, so callers leave it out.
    std::uint32_t control;
};

// Common ground for the channel tests. A test takes host pages, writes a list with WriteList,
// names it with SetList, sets the run bit with Run and then moves the clock with Advance, since a
// channel makes no progress without it. TakeEvents, Host and HoldsLine look at the outcome, and
// `faults` gathers what the memory model complains about.
class ChannelEngineTest : public BoardTest {
protected:
    explicit ChannelEngineTest(const ModelRow& model = FX2G_MODELS[0])
        : BoardTest(model)
    {
    }
    void SetUp() override
    {
        BoardTest::SetUp();
        // The recorder is global and this one captures the fixture, so TearDown has to put the
        // previous one back before the fixture is gone. Only the rule's name is kept, which is
        // what the tests compare.
        previous = kernel::SetMemoryFaultRecorder(
            [this](std::string_view rule, std::string_view) { faults.emplace_back(rule); });
        if (board.Model().bridge == BridgeKind::PciBridge) {
            Configure();
            return;
        }
        using namespace regblock;
        // The register-block bridge has its own sequence, with the bytes going through window 1.
        // Tests that take this fixture can therefore run on either bridge.
        Write(0, RB_REG_CONTROL, RB_CTRL_PULSE_30);
        Write(0, RB_REG_CONTROL, 0);
        Write(0, RB_REG_CONFIG, 0);
        for (std::uint8_t byte : simchips::FpgaConfigPort::MakeBitstream(0xCFA, { 4, 5 }))
            Write(1, FX2G_REG_CONFIG_DATA, byte);
        Write(0, RB_REG_CONFIG, RB_CONFIG_LINE);
        ASSERT_TRUE(board.FpgaConfigured());
    }
    void TearDown() override
    {
        // Pages are unmapped from the board before they are freed, so the board never holds a
        // mapping to a page that may be handed out again. The frame numbers can be rebuilt by
        // counting up because HostPages takes each group in one run.
        for (const auto& [bus, pages] : host) {
            memory.UnmapForDevice(&board, bus, pages * kernel::kFrameSize);
            std::vector<std::uint64_t> pfns;
            for (std::size_t p = 0; p < pages; ++p)
                pfns.push_back((bus >> kernel::kFrameShift) + p);
            memory.FreeFrames(pfns.data(), pfns.size());
        }
        kernel::SetMemoryFaultRecorder(previous);
    }

    // Host pages on consecutive bus addresses, mapped for the board.
    std::uint64_t HostPages(std::size_t pages)
    {
        // A failed allocation becomes 0 and is reported by the next line. The group is noted in
        // `host`, so a test never frees its pages itself.
        const std::uint64_t first = memory.AllocateContiguous(pages, ~0ull).value_or(0);
        EXPECT_NE(first, 0u);
        const std::uint64_t bus = first << kernel::kFrameShift;
        memory.MapForDevice(&board, bus, pages * kernel::kFrameSize);
        host.emplace_back(bus, pages);
        return bus;
    }
    std::uint8_t* Host(std::uint64_t bus)
    {
        // The frame number finds the page and the low bits give the offset in it. The pointer is
        // worked out for that one frame, so callers ask again for an address in another page.
        return static_cast<std::uint8_t*>(memory.FramePointer(bus >> kernel::kFrameShift))
            + (bus & (kernel::kFrameSize - 1));
    }

    std::uint32_t D() const { return board.Model().descriptorBase; }
    // A list at descriptor index `first` of the channel's bank, linked in order, the last
    // one marked; written through the block-write engine as the driver writes them.
    void WriteList(unsigned channel, std::uint32_t first, const std::vector<Desc>& list)
    {
        // The bank is chosen here, by the channel number shifted up, and the index counts
        // descriptors within it. The engine stores a block once the full length has arrived, so
        // the length must match the words sent below.
        Write(1, bwe::BWE_REG_ADDRESS, D() + (channel << FX2G_BANK_SHIFT) + FX2G_DESCRIPTOR_BYTES * first);
        Write(1, bwe::BWE_REG_LENGTH, static_cast<std::uint32_t>(FX2G_DESCRIPTOR_BYTES * list.size()));
        for (std::size_t i = 0; i < list.size(); ++i) {
            const bool last = i + 1 == list.size();
            // Links carry no bank bits, just as the list registers do not. For three descriptors
            // from index 5 the links point to 6 and 7 with the valid bit, and the third holds the
            // end link.
            const std::uint32_t link = last
                ? D() + FX2G_DESCRIPTOR_LAST_LINK
                : (D() + FX2G_DESCRIPTOR_BYTES * static_cast<std::uint32_t>(first + i + 1))
                    | FX2G_DESCRIPTOR_LINK_VALID;
            const std::uint32_t words[4]
                = { static_cast<std::uint32_t>(list[i].bus >> 32), static_cast<std::uint32_t>(list[i].bus),
                      list[i].control | (last ? FX2G_DESCRIPTOR_LAST : 0), link };
            for (std::uint32_t word : words)
                Write(2, bwe::BWE_DATA_PORT, word);
        }
        // Lets the engine finish storing. A channel started before that would walk whatever the
        // bank held earlier.
        Advance(bwe::BWE_TRANSFER_TIME_NS);
    }
    // A camera on the channel's source and a list at index 0 as its list 0.
    void Ready(unsigned channel, const Camera& camera, const std::vector<Desc>& list)
    {
        // A camera the board refuses ends only this helper; the failure is recorded, but the
        // calling test goes on.
        ASSERT_TRUE(board.SetCamera(channel, camera));
        WriteList(channel, 0, list);
        SetList(channel, FX2G_REG_LIST0, 0);
    }
    void Connect(unsigned source)
    {
        // A source's frame events pass only when both registers connect it, and the two use
        // different field widths, hence the two shifts.
        Write(1, FX2G_REG_EVENT_SOURCE, FX2G_SOURCE_CONNECT << (FX2G_SOURCE_SHIFT * source));
        Write(1, FX2G_REG_EVENT_SOURCE2, FX2G_SOURCE2_CONNECT << (FX2G_SOURCE2_SHIFT * source));
    }
    void SetList(unsigned channel, std::uint64_t reg, std::uint32_t index)
    {
        Write(1, reg + channel * FX2G_CHANNEL_STRIDE, D() + FX2G_DESCRIPTOR_BYTES * index);
    }
    void Run(unsigned channel)
    {
        // Reads first so that the other channel's bits and the enables keep their values. Writing
        // a 1 back for a channel that is already running does not start it again.
        const std::uint32_t now = Read(1, FX2G_REG_RUN_ENABLE);
        Write(1, FX2G_REG_RUN_ENABLE, now | FX2G_RUN_RUNNING << (channel * FX2G_RUN_BITS_PER_CHANNEL));
    }
    bool Running(unsigned channel)
    {
        return Read(1, FX2G_REG_RUN_ENABLE) & FX2G_RUN_RUNNING << (channel * FX2G_RUN_BITS_PER_CHANNEL);
    }
    // Event byte of a source, taken as the interrupt routine takes it.
    std::uint8_t TakeEvents(unsigned source)
    {
        // The write acknowledges the events of all sources, although only one byte is returned. A
        // test that wants both sources' events has to read the register itself, because a second
        // call finds nothing.
        const std::uint32_t events = Read(1, FX2G_REG_EVENT_STATUS);
        Write(1, FX2G_REG_EVENT_STATUS, events);
        return static_cast<std::uint8_t>(events >> (8 * source));
    }
    // Whether `bytes` host bytes at `bus` are line `line` of the frame from `byte` on.
    bool HoldsLine(std::uint64_t bus, const CameraShape& shape, unsigned camera, std::uint32_t frame,
        std::uint32_t line, std::uint64_t byte, std::size_t bytes)
    {
        return std::memcmp(Host(bus), CameraPattern::Line(shape, camera, frame, line) + byte, bytes) == 0;
    }

    kernel::PhysicalMemory& memory = kernel::PhysicalMemory::Instance();
    kernel::MemoryFaultRecorder previous;
    std::vector<std::string> faults;
    std::vector<std::pair<std::uint64_t, std::size_t>> host;
};

TEST_F(ChannelEngineTest, WalksItsListFromTheRunBitToTheRunDrop)
{
    const CameraShape shape { 64, 8, 1 };
    ASSERT_TRUE(board.SetCamera(0, Camera { shape }));
    const std::uint64_t bus = HostPages(1);
    // Lines 0-3 at the page's start, line 4 thrown away, lines 5-7 from offset 1024.
    WriteList(0, 5, { { bus, 256 }, { 0x1234000, 64 | FX2G_DESCRIPTOR_DISCARD }, { bus + 1024, 192 } });
    // The list covers 256 + 64 + 192 = 512 bytes, exactly the 8 lines of 64. The discard's address
    // is not mapped for the board, so an attempt to write there would leave an entry in `faults`.
    Connect(0);
    SetList(0, FX2G_REG_LIST0, 5);
    Run(0);
    EXPECT_TRUE(Running(0));
    EXPECT_EQ(Read(1, FX2G_REG_INT_STATUS), 0u) << "nothing before the frame starts";

    // A camera without a period delivers as soon as a channel runs: the frame's start falls within
    // the first microsecond and its end within the second, so the two events can be taken apart.
    Advance(1'000);
    EXPECT_EQ(TakeEvents(0), FX2G_EVENT_START_OF_FRAME);
    EXPECT_TRUE(Running(0));
    EXPECT_FALSE(LineUp());

    Advance(1'000);
    EXPECT_EQ(Read(1, FX2G_REG_INT_STATUS), 0x1u);
    EXPECT_TRUE(LineUp());
    EXPECT_EQ(TakeEvents(0), FX2G_EVENT_END_OF_FRAME | FX2G_EVENT_RUN_DROP);
    EXPECT_FALSE(Running(0));
    EXPECT_EQ(Read(1, FX2G_REG_CHANNEL_COUNTER), 448u) << "the bytes written, not the discarded";
    for (std::uint32_t line = 0; line < 4; ++line)
        EXPECT_TRUE(HoldsLine(bus + 64 * line, shape, 0, 0, line, 0, 64)) << line;
    for (std::uint32_t line = 5; line < 8; ++line)
        EXPECT_TRUE(HoldsLine(bus + 1024 + 64 * (line - 5), shape, 0, 0, line, 0, 64)) << line;
    EXPECT_EQ(
        std::vector<std::uint8_t>(Host(bus + 256), Host(bus + 1024)), std::vector<std::uint8_t>(768, 0));
    const ChannelLook look = board.Channel(0);
    EXPECT_EQ(look.frames, 1u);
    EXPECT_EQ(look.taken, std::vector<std::uint32_t> { 0 });
    EXPECT_EQ(look.listFaults + look.lengthMismatches + look.dmaFailures, 0u);
    EXPECT_TRUE(faults.empty());
}

TEST_F(ChannelEngineTest, ATwoFieldFrameStartsAtTheListOfItsFirstFieldAndSendsThatFieldFirst)
{
    for (std::uint32_t startField : { 0u, 1u }) {
        SCOPED_TRACE(startField);
        const CameraShape shape { 32, 6, 2, 2, startField };
        ASSERT_TRUE(board.SetCamera(1, Camera { shape }));
        // New pages on each pass, so the page of the list that is not used still holds zeros when
        // it is checked.
        const std::uint64_t list0 = HostPages(1);
        const std::uint64_t list1 = HostPages(1);
        // Each list takes the whole frame, field by field, into its own page.
        const std::uint32_t field = static_cast<std::uint32_t>(shape.FrameBytes() / 2);
        WriteList(1, 0, { { list0, field }, { list0 + field, field } });
        WriteList(1, 10, { { list1, field }, { list1 + field, field } });
        SetList(1, FX2G_REG_LIST0, 0);
        SetList(1, FX2G_REG_LIST1, 10);
        Run(1);
        Advance(2'000);
        ASSERT_FALSE(Running(1));
        const std::uint64_t used = startField == 0 ? list0 : list1;
        const std::uint64_t unused = startField == 0 ? list1 : list0;
        EXPECT_EQ(Host(unused)[0] | Host(unused)[1] | Host(unused)[field], 0) << "the other list ran";
        // The stream: the first field's lines, then the other's.
        const auto holdsStream = [&](std::uint64_t at) {
            for (std::uint32_t i = 0; i < shape.height; ++i) {
                const std::uint32_t line = i < 3 ? startField + 2 * i : (1 - startField) + 2 * (i - 3);
                EXPECT_TRUE(HoldsLine(at + shape.LineBytes() * i, shape, 1, board.Channel(1).lastTaken, line,
                    0, shape.LineBytes()))
                    << "stream line " << i;
            }
        };
        holdsStream(used);
        if (startField == 1) {
            // A program with one list (list 1 written 0) takes the fields as they come.
            Write(1, FX2G_REG_LIST1 + FX2G_CHANNEL_STRIDE, 0);
            Run(1);
            Advance(2'000);
            // The frame began with field 1 and still went to list 0, in the same stream order as
            // before. An empty list 1 is allowed and not counted as a fault.
            holdsStream(list0);
            EXPECT_EQ(board.Channel(1).listFaults, 0u);
        }
    }
    EXPECT_TRUE(faults.empty());
}

TEST_F(ChannelEngineTest, FrameEventsReachTheirByteOnlyWhileTheSourceIsConnected)
{
    const CameraShape shape { 16, 2, 1 };
    const std::uint64_t bus = HostPages(1);
    Ready(0, Camera { shape }, { { bus, 32 } });
    const std::uint32_t connect0 = FX2G_SOURCE_CONNECT, connect2 = FX2G_SOURCE2_CONNECT;
    const std::uint32_t drop0 = FX2G_SOURCE_DISCONNECT, drop2 = FX2G_SOURCE2_DISCONNECT;
    const struct {
        const char* name;
        std::vector<std::pair<std::uint64_t, std::uint32_t>> writes;
        bool routed;
    } cases[] = {
        { "never connected", {}, false },
        { "only 0x0", { { FX2G_REG_EVENT_SOURCE, connect0 } }, false },
        { "only 0x11000", { { FX2G_REG_EVENT_SOURCE2, connect2 } }, false },
        { "both", { { FX2G_REG_EVENT_SOURCE, connect0 }, { FX2G_REG_EVENT_SOURCE2, connect2 } }, true },
        { "source 1 connected",
            { { FX2G_REG_EVENT_SOURCE, connect0 << 6 }, { FX2G_REG_EVENT_SOURCE2, connect2 << 16 } }, false },
        { "connected, then 0x0 disconnects",
            { { FX2G_REG_EVENT_SOURCE, connect0 }, { FX2G_REG_EVENT_SOURCE2, connect2 },
                { FX2G_REG_EVENT_SOURCE, drop0 } },
            false },
        { "connected, then 0x11000 disconnects",
            { { FX2G_REG_EVENT_SOURCE, connect0 }, { FX2G_REG_EVENT_SOURCE2, connect2 },
                { FX2G_REG_EVENT_SOURCE2, drop2 } },
            false },
    };
    for (const auto& c : cases) {
        // The routes outlast a run, so both sources are disconnected first; otherwise a case would
        // inherit the connections of the one before. Source 1's fields lie 6 bits up in the first
        // register and 16 bits up in the second.
        Write(1, FX2G_REG_EVENT_SOURCE, drop0 | drop0 << 6);
        Write(1, FX2G_REG_EVENT_SOURCE2, drop2 | drop2 << 16);
        for (const auto& [reg, value] : c.writes)
            Write(1, reg, value);
        Run(0);
        Advance(1'000);
        const std::uint8_t start = TakeEvents(0);
        Advance(1'000);
        const std::uint8_t end = TakeEvents(0);
        EXPECT_EQ(start, c.routed ? FX2G_EVENT_START_OF_FRAME : 0) << c.name;
        // The run drop arrives in every case, connected or not, so a driver learns of the end of a
        // program even when no frame events are routed.
        EXPECT_EQ(end, FX2G_EVENT_RUN_DROP | (c.routed ? FX2G_EVENT_END_OF_FRAME : 0))
            << c.name << ": the run drop is the channel's own";
        EXPECT_EQ(Read(1, FX2G_REG_INT_STATUS), 0u) << c.name;
        EXPECT_FALSE(LineUp()) << c.name;
    }
}

// A paced camera: frame k starts k periods after it was plugged and arrives over three
// quarters of the period; a channel takes the first frame that starts after its run bit.
TEST_F(ChannelEngineTest, APacedFrameArrivesOverItsPeriodAndAStopHaltsItWhereItStands)
{
    const CameraShape shape { 128, 16, 1 };
    constexpr std::int64_t kPeriod = 800'000;
    // The camera is plugged at this moment, as nothing before Ready moves the clock. Ready itself
    // does, by the descriptor transfer, so the steps below are worked out from the epoch and not
    // as plain distances.
    const std::int64_t epoch = clock.Now();
    Connect(0);
    const std::uint64_t bus = HostPages(1);
    Ready(0, Camera { shape, kPeriod }, { { bus, static_cast<std::uint32_t>(shape.FrameBytes()) } });
    Advance(epoch + kPeriod / 2 - clock.Now()); // frame 0 under way: missed
    Run(0);
    // Stops 1 ns before frame 1 begins, so the start event is pinned to the exact nanosecond by
    // the step after it.
    Advance(epoch + kPeriod - clock.Now() - 1);
    EXPECT_EQ(TakeEvents(0), 0);
    Advance(1);
    EXPECT_EQ(TakeEvents(0), FX2G_EVENT_START_OF_FRAME);
    // Two lines per burst, eight bursts 75 us apart.
    for (unsigned burst = 1; burst <= 8; ++burst) {
        Advance(75'000);
        // The frame is 2048 bytes and each burst brings two lines of 128, so the counter climbs by
        // 256. The run bit falls with the eighth burst and not before.
        EXPECT_EQ(Read(1, FX2G_REG_CHANNEL_COUNTER), 256u * burst) << burst;
        EXPECT_EQ(Running(0), burst < 8) << burst;
    }
    EXPECT_EQ(TakeEvents(0), FX2G_EVENT_END_OF_FRAME | FX2G_EVENT_RUN_DROP);
    EXPECT_EQ(board.Channel(0).taken, std::vector<std::uint32_t> { 1 });
    for (std::uint32_t line = 0; line < shape.height; ++line)
        EXPECT_TRUE(HoldsLine(bus + 128 * line, shape, 0, 1, line, 0, 128)) << line;

    // The next run takes frame 2; a stop after three bursts leaves the rest unwritten.
    std::memset(Host(bus), 0, shape.FrameBytes());
    Run(0);
    // Frame 2 starts at 1600 us and its third burst lands at 1825 us, by which time 3 x 256 = 768
    // bytes are written.
    Advance(epoch + 2 * kPeriod + 3 * 75'000 - clock.Now());
    EXPECT_EQ(Read(1, FX2G_REG_CHANNEL_COUNTER), 768u);
    Write(1, FX2G_REG_RUN_ENABLE, FX2G_RUN_STOP);
    EXPECT_FALSE(Running(0));
    Advance(kPeriod);
    EXPECT_EQ(TakeEvents(0), FX2G_EVENT_START_OF_FRAME) << "no end of frame, no run drop";
    EXPECT_TRUE(HoldsLine(bus + 128 * 5, shape, 0, 2, 5, 0, 128));
    EXPECT_EQ(Host(bus + 768)[0] | Host(bus + 2047)[0], 0);
    // Still the one frame from the first run: a frame cut short by a stop does not count.
    EXPECT_EQ(board.Channel(0).frames, 1u);
    EXPECT_TRUE(faults.empty());
}

TEST_F(ChannelEngineTest, RunBitWritesStartOnlyAnIdleChannelAndNeverEndOne)
{
    const CameraShape shape { 16, 4, 1 };
    const std::uint64_t bus = HostPages(1);
    Ready(0, Camera { shape, 100'000 }, { { bus, 64 } });
    Run(0);
    Write(1, FX2G_REG_RUN_ENABLE, 0x5); // channel 0's bits written 0, its enables changed
    EXPECT_TRUE(Running(0)) << "the run bit reads the engine";
    Run(0);
    // Frame 1 is complete 175 us after the camera was plugged. Had the second write queued another
    // start, the channel would now be waiting for or taking a further frame, and its run bit would
    // still be set.
    Advance(200'000);
    EXPECT_FALSE(Running(0));
    EXPECT_EQ(board.Channel(0).frames, 1u) << "the second write did not start it again";
    EXPECT_EQ(Read(1, FX2G_REG_RUN_ENABLE), 0x5u) << "the enables stay as written";
}

TEST_F(ChannelEngineTest, AListItCannotWalkEndsTheProgramAtOnceAndIsCounted)
{
    ASSERT_TRUE(board.SetCamera(0, Camera { CameraShape { 16, 1, 1 } }));
    Connect(0);
    const std::uint32_t d = D();
    const std::uint32_t words[][4] = {
        { 0, 0, 16, d + 0x20 }, // a link without its valid bit
        { 0, 0, 16, 0x30000008 }, // below the bank
        { 0, 0, 16, d + 0x7FF0008 + (1u << FX2G_BANK_SHIFT) }, // past it
        { 0, 0, 16, d + 0x1008 }, // to a descriptor never written
        { 0, 0, 16, d | FX2G_DESCRIPTOR_LINK_VALID }, // to itself: no end
    };
    for (std::size_t i = 0; i < std::size(words); ++i) {
        // Each case overwrites descriptor 0 of the same bank. The words are sent by hand because
        // WriteList would always build proper links.
        Write(1, bwe::BWE_REG_ADDRESS, d);
        Write(1, bwe::BWE_REG_LENGTH, 16);
        for (std::uint32_t word : words[i])
            Write(2, bwe::BWE_DATA_PORT, word);
        Advance(bwe::BWE_TRANSFER_TIME_NS);
        SetList(0, FX2G_REG_LIST0, 0);
        Run(0);
        Advance(1'000);
        EXPECT_FALSE(Running(0)) << i;
        // A camera is plugged and its source connected, yet no start event comes: the list is
        // found unusable before a frame begins. The run drop still tells the driver that the
        // program is over.
        EXPECT_EQ(TakeEvents(0), FX2G_EVENT_RUN_DROP) << i << ": no frame";
        EXPECT_EQ(board.Channel(0).listFaults, i + 1);
    }
    Write(1, FX2G_REG_LIST0, 0); // the driver's "no list"
    Run(0);
    Advance(1'000);
    // The counter runs on through the whole test: five bad lists and then the empty list register
    // make 6. For list 0 an empty register is a fault, while an empty list 1 is not.
    EXPECT_EQ(board.Channel(0).listFaults, std::size(words) + 1);
    EXPECT_EQ(board.Channel(0).frames, 0u);
}

TEST_F(ChannelEngineTest, AListOfOtherLengthThanTheFrameIsCountedAndWrittenAsFarAsItGoes)
{
    const CameraShape shape { 64, 4, 1 };
    ASSERT_TRUE(board.SetCamera(0, Camera { shape }));
    const std::uint64_t bus = HostPages(1);
    // The frame has 256 bytes. The short list takes 128 and the long one offers 320, of which 256
    // are used; both count as a mismatch. The third has 192 stored and 64 discarded, which adds up
    // to the frame, so it is no mismatch although the counter reads 192.
    const struct {
        const char* name;
        std::vector<Desc> list;
        std::uint32_t counted;
        bool mismatch;
    } cases[] = {
        { "short", { { bus, 128 } }, 128, true },
        { "long", { { bus, 256 }, { bus + 256, 64 } }, 256, true },
        { "exact, ending in a discard", { { bus, 192 }, { 0, 64 | FX2G_DESCRIPTOR_DISCARD } }, 192, false },
    };
    std::uint32_t mismatches = 0;
    for (const auto& c : cases) {
        WriteList(0, 0, c.list);
        SetList(0, FX2G_REG_LIST0, 0);
        Run(0);
        Advance(2'000);
        EXPECT_FALSE(Running(0)) << c.name;
        EXPECT_EQ(Read(1, FX2G_REG_CHANNEL_COUNTER), c.counted) << c.name;
        const ChannelLook look = board.Channel(0);
        EXPECT_TRUE(HoldsLine(bus + 64, shape, 0, look.lastTaken, 1, 0, 64)) << c.name;
        mismatches += c.mismatch ? 1 : 0;
        // The board's counter is not cleared between runs, so it is compared with a running sum:
        // 1, 2 and 2 again.
        EXPECT_EQ(look.lengthMismatches, mismatches) << c.name;
    }
    EXPECT_TRUE(faults.empty());
}

TEST_F(ChannelEngineTest, ScriptsAddTheirBitsAndStatusToTheirFrameInTurn)
{
    const CameraShape shape { 16, 2, 1 };
    Connect(0);
    const std::uint64_t bus = HostPages(1);
    Ready(0, Camera { shape }, { { bus, 32 } });
    board.ScriptFrame(
        0, FrameScript { 1u << 5, 1u << 7 | 1u << 6, FX2G_CHANNEL_LAST_FRAME | FX2G_CHANNEL_ERROR_A });
    // Queued behind the first script before any frame has run. Each frame uses up one script, and
    // once both are gone the third frame carries only its ordinary events.
    board.ScriptFrame(0, FrameScript { 1u << 0, 0, FX2G_CHANNEL_COUNTER_REPORT, false, 0x40, 0x80 });
    const struct {
        std::uint8_t start;
        std::uint8_t end;
        std::uint32_t status;
        std::uint32_t statusWords = 0;
    } frames[] = {
        { FX2G_EVENT_START_OF_FRAME | 1u << 5,
            FX2G_EVENT_END_OF_FRAME | FX2G_EVENT_RUN_DROP | 1u << 7 | 1u << 6,
            FX2G_CHANNEL_LAST_FRAME | FX2G_CHANNEL_ERROR_A },
        { FX2G_EVENT_START_OF_FRAME | 1u << 0, FX2G_EVENT_END_OF_FRAME | FX2G_EVENT_RUN_DROP,
            FX2G_CHANNEL_COUNTER_REPORT, FX2G_INT_STATUS_A | FX2G_INT_STATUS_B },
        { FX2G_EVENT_START_OF_FRAME, FX2G_EVENT_END_OF_FRAME | FX2G_EVENT_RUN_DROP, 0 }, // unscripted
    };
    for (const auto& f : frames) {
        Run(0);
        Advance(1'000);
        EXPECT_EQ(TakeEvents(0), f.start);
        Advance(1'000);
        EXPECT_EQ(TakeEvents(0), f.end);
        EXPECT_EQ(Read(1, FX2G_REG_CHANNEL_STATUS), f.status);
        // TakeEvents has just cleared the channel's events, so what remains here are the status
        // words the script raised. They have to be acknowledged below, or they would show up in
        // the next frame's comparison.
        EXPECT_EQ(Read(1, FX2G_REG_INT_STATUS), f.statusWords);
        if (f.statusWords != 0) {
            EXPECT_EQ(Read(1, FX2G_REG_STATUS_A), 0x40u);
            EXPECT_EQ(Read(1, FX2G_REG_STATUS_B), 0x80u);
            Write(1, FX2G_REG_STATUS_A, 0x40 | FX2G_STATUS_ACK);
            Write(1, FX2G_REG_STATUS_B, 0x80 | FX2G_STATUS_ACK);
        }
    }
    EXPECT_EQ(board.Channel(0).taken, (std::vector<std::uint32_t> { 0, 1, 2 }));
}

TEST_F(ChannelEngineTest, AStalledFrameRunsOnUntilStoppedAndAWaitingChannelTakesALateCamera)
{
    Connect(0);
    const std::uint64_t bus = HostPages(1);
    WriteList(0, 0, { { bus, 32 } });
    SetList(0, FX2G_REG_LIST0, 0);
    // Started with no camera on the source. The channel keeps its run bit and waits, and the
    // camera plugged later is taken up without a second start.
    Run(0);
    Advance(1'000'000);
    EXPECT_TRUE(Running(0)) << "no camera: it waits";
    EXPECT_EQ(TakeEvents(0), 0);
    const CameraShape shape { 16, 2, 1 };
    ASSERT_TRUE(board.SetCamera(0, Camera { shape }));
    // The stall is scripted before the clock moves again, so it catches the first frame. That
    // frame reports its start and then delivers no bytes.
    board.ScriptFrame(0, FrameScript { 0, 0, 0, true });
    Advance(1'000);
    EXPECT_EQ(TakeEvents(0), FX2G_EVENT_START_OF_FRAME);
    Advance(1'000'000);
    EXPECT_TRUE(Running(0)) << "the camera stopped within the frame";
    EXPECT_EQ(Read(1, FX2G_REG_CHANNEL_COUNTER), 0u);
    Write(1, FX2G_REG_RUN_ENABLE, FX2G_RUN_STOP);
    EXPECT_FALSE(Running(0));
    // Frame 0 was used up by the stall, so this run takes frame 1 and the pattern below is checked
    // against that number. The script applied once, and this frame runs to its end.
    Run(0);
    Advance(2'000);
    EXPECT_EQ(TakeEvents(0), FX2G_EVENT_START_OF_FRAME | FX2G_EVENT_END_OF_FRAME | FX2G_EVENT_RUN_DROP);
    EXPECT_TRUE(HoldsLine(bus, shape, 0, 1, 0, 0, 16));
}

TEST_F(ChannelEngineTest, BothChannelsRunAtOnceEachFromItsOwnCamera)
{
    const CameraShape shape { 64, 4, 1 };
    const std::uint64_t bus[2] = { HostPages(1), HostPages(1) };
    for (unsigned c = 0; c < 2; ++c) {
        ASSERT_TRUE(board.SetCamera(c, Camera { shape }));
        Connect(c);
        // Both lists sit at index 7 and both list registers get the same value. Only the banks
        // keep them apart, so a mix-up would send one camera's lines to the other's page.
        WriteList(c, 7, { { bus[c], 256 } });
        SetList(c, FX2G_REG_LIST0, 7);
    }
    Run(0);
    Run(1);
    Advance(2'000);
    EXPECT_EQ(TakeEvents(0), FX2G_EVENT_START_OF_FRAME | FX2G_EVENT_END_OF_FRAME | FX2G_EVENT_RUN_DROP);
    EXPECT_EQ(Read(1, FX2G_REG_EVENT_STATUS), 0u) << "taken with source 0's";
    for (unsigned c = 0; c < 2; ++c) {
        EXPECT_FALSE(Running(c));
        EXPECT_EQ(Read(1, FX2G_REG_CHANNEL_COUNTER + c * FX2G_CHANNEL_STRIDE), 256u);
        for (std::uint32_t line = 0; line < 4; ++line)
            EXPECT_TRUE(HoldsLine(bus[c] + 64 * line, shape, c, 0, line, 0, 64)) << c << " " << line;
    }
    // Guards the checks above: if both cameras sent the same picture, swapped pages would go
    // unnoticed.
    EXPECT_NE(std::memcmp(Host(bus[0]), Host(bus[1]), 256), 0) << "two cameras, two patterns";
}

TEST_F(ChannelEngineTest, AWriteTheHostRefusesIsCountedAndTheFrameGoesOn)
{
    const CameraShape shape { 64, 2, 1 };
    const std::uint64_t bus = HostPages(1);
    Ready(0, Camera { shape }, { { 0x7F00'0000, 64 }, { bus + 64, 64 } });
    Run(0);
    Advance(2'000);
    EXPECT_FALSE(Running(0));
    EXPECT_EQ(board.Channel(0).dmaFailures, 1u);
    EXPECT_EQ(faults.size(), 1u);
    EXPECT_TRUE(HoldsLine(bus + 64, shape, 0, 0, 1, 0, 64));
    faults.clear();
}

// A burst's lines go to the host together, yet each line is refused, reported and
// counted on its own, as a board writing line by line would have them.
TEST_F(ChannelEngineTest, RefusedAndDroppedLinesCountOneByOne)
{
    const CameraShape shape { 64, 16, 1 };
    std::vector<Desc> lines;
    // The 16 lines lie 128 bytes apart and need 2048 bytes, so one page holds them all. The gaps
    // keep neighbouring lines from being joined into one write.
    const std::uint64_t bus = HostPages(1);
    for (std::uint64_t line = 0; line < shape.height; ++line)
        lines.push_back({ bus + 128 * line, 64 }); // every other 64 bytes: one piece a line

    // Bus mastering off: every line of the frame is the driver's error, once.
    Ready(0, Camera { shape }, lines);
    // Memory space stays enabled, so the registers still answer; only the board's own writes to
    // the host are cut off.
    ASSERT_TRUE(board.WriteConfig(kernel::PCI_CFG_COMMAND, 2, kernel::PCI_COMMAND_MEMORY_SPACE));
    Run(0);
    Advance(2'000);
    EXPECT_FALSE(Running(0));
    EXPECT_EQ(board.Channel(0).dmaFailures, shape.height);
    // The rule appears once for each of the 16 lines, although a burst hands its lines over
    // together.
    EXPECT_EQ(faults, std::vector<std::string>(shape.height, "DMA_BUS_MASTER_OFF"));
    EXPECT_EQ(Host(bus)[0], 0) << "nothing landed";
    faults.clear();
    ASSERT_TRUE(board.WriteConfig(
        kernel::PCI_CFG_COMMAND, 2, kernel::PCI_COMMAND_MEMORY_SPACE | kernel::PCI_COMMAND_BUS_MASTER));

    // Off the bus after the first of a paced frame's eight bursts: the lines of the
    // seven others are dropped and counted by the function, no fault of the list.
    ASSERT_TRUE(board.SetCamera(0, Camera { shape, 1'000'000 }));
    Run(0);
    // The frame arrives over 750 us in eight bursts, one every 93.75 us. After 100 us exactly one
    // has landed, which is 2 lines of 64 bytes.
    Advance(100'000);
    EXPECT_EQ(Read(1, FX2G_REG_CHANNEL_COUNTER), 2u * 64);
    board.SurpriseRemove();
    Advance(1'000'000);
    // 16 lines less the 2 that landed leaves 14 dropped. The channel's own failure count stays at
    // the 16 from the first part, and no fault is recorded, as the driver did nothing wrong.
    EXPECT_EQ(board.DroppedDma(), shape.height - 2);
    EXPECT_EQ(board.Channel(0).dmaFailures, shape.height) << "no more than before";
    EXPECT_TRUE(faults.empty());
    for (std::uint32_t line = 0; line < 2; ++line)
        EXPECT_TRUE(HoldsLine(bus + 128 * line, shape, 0, 0, line, 0, 64)) << line;
    EXPECT_EQ(Host(bus + 128 * 2)[0], 0) << "a dropped line";
}

TEST_F(ChannelEngineTest, BlankingTheFpgaHaltsAFrameUnderWay)
{
    const CameraShape shape { 64, 16, 1 };
    const std::uint64_t bus = HostPages(1);
    Ready(0, Camera { shape, 1'000'000 }, { { bus, 1024 } });
    Run(0);
    // Frame 0 began before the run bit was set, so the channel takes frame 1 at 1 ms. Its bursts
    // come every 93.75 us, and two of them, 256 bytes, have arrived 200 us later.
    Advance(1'000'000 + 200'000);
    EXPECT_EQ(Read(1, FX2G_REG_CHANNEL_COUNTER), 128u * 2);
    board.SetPowerState(3);
    board.SetPowerState(0);
    // The new design is loaded before the clock moves on, so an event left from the old frame
    // would find a running FPGA and could write. The checks below show that none does.
    Configure();
    Advance(2'000'000);
    EXPECT_EQ(Read(1, FX2G_REG_RUN_ENABLE), 0u);
    EXPECT_EQ(Read(1, FX2G_REG_CHANNEL_COUNTER), 0u) << "the new design starts from reset";
    EXPECT_EQ(Host(bus + 256)[0] | Host(bus + 1023)[0], 0) << "nothing after the cut";
    EXPECT_EQ(board.Channel(0).frames, 0u);
}

TEST_F(ChannelEngineTest, ALookKeepsTheNewestTakenFrames)
{
    const std::uint64_t bus = HostPages(1);
    Ready(0, Camera { CameraShape { 4, 1, 1 } }, { { bus, 4 } });
    // Five more frames than a look can hold. Frames 0 to 4 fall out, so the oldest one kept is 5,
    // while the total still counts them all.
    const std::uint32_t frames = ChannelLook::kTakenKept + 5;
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        Run(0);
        Advance(2'000);
    }
    const ChannelLook look = board.Channel(0);
    EXPECT_EQ(look.frames, frames);
    EXPECT_EQ(look.lastTaken, frames - 1);
    ASSERT_EQ(look.taken.size(), ChannelLook::kTakenKept);
    EXPECT_EQ(look.taken.front(), 5u);
    EXPECT_EQ(look.taken.back(), frames - 1);
}

TEST(CameraPatternTest, LinesAreDistinctSlicesAndAFieldsLinesFollowEachOther)
{
    const CameraShape shapes[] = { { 2048, 64, 1 }, { 1000, 30, 3, 2, 1 }, { 16, 300, 2 } };
    for (const CameraShape& shape : shapes) {
        ASSERT_TRUE(CameraPattern::Fits(shape));
        const std::uint64_t line = shape.LineBytes();
        for (std::uint32_t l = 0; l < shape.height; ++l) {
            const std::uint8_t* at = CameraPattern::Line(shape, 1, 5, l);
            if (l + shape.fields < shape.height) {
                const std::uint8_t* next = CameraPattern::Line(shape, 1, 5, l + shape.fields);
                // Both pointers lie in one periodic table and the next line may have wrapped round
                // to a lower address. Adding the period before the remainder keeps the result from
                // going negative.
                const std::uint64_t distance = (next - at + CameraPattern::kPeriod) % CameraPattern::kPeriod;
                EXPECT_EQ(distance, line % CameraPattern::kPeriod) << "a field's next line follows";
            }
            if (l > 0) {
                EXPECT_NE(std::memcmp(at, CameraPattern::Line(shape, 1, 5, l - 1), line), 0) << l;
            }
        }
        // Changes one thing at a time: first the camera with the same frame, then the frame with
        // the same camera. Either has to give a different first line, or HoldsLine could not tell
        // whose data it sees.
        for (const auto& [camera, frame] : { std::pair { 0u, 5u }, std::pair { 1u, 6u } })
            EXPECT_NE(std::memcmp(CameraPattern::Line(shape, 1, 5, 0),
                          CameraPattern::Line(shape, camera, frame, 0), line),
                0);
    }
    const std::uint8_t* table = CameraPattern::Table();
    // The table repeats its beginning for kSpan bytes past the period, so a line of up to kSpan
    // bytes can start anywhere in the period and be compared in one piece.
    EXPECT_EQ(std::memcmp(table, table + CameraPattern::kPeriod, CameraPattern::kSpan), 0) << "periodic";
    // The refused shapes are a zero in width, height or the third value, a line longer than the
    // span, 3 lines in two fields, 4 lines in three fields, and a start field that does not exist:
    // 2 of two fields, or 1 of one.
    const CameraShape refused[] = { { 0, 1, 1 }, { 1, 0, 1 }, { 1, 1, 0 }, { CameraPattern::kSpan + 1, 1, 1 },
        { 16, 3, 1, 2 }, { 16, 4, 1, 3 }, { 16, 4, 1, 2, 2 }, { 16, 4, 1, 1, 1 } };
    for (const CameraShape& shape : refused)
        EXPECT_FALSE(CameraPattern::Fits(shape)) << shape.width << "x" << shape.height << " " << shape.fields;
}

// Kind B: the list sits in host pages; DMA channel 1 of the bridge walks the chain of
// page records and streams each page into the block-write engine's data port, which
// stores from its transfer address and reports done at the length.
class KindBFetchTest : public ChannelEngineTest, public ::testing::WithParamInterface<const char*> {
protected:
    KindBFetchTest()
        : ChannelEngineTest(*FindModel(GetParam()))
    {
    }
    // Descriptor pages holding `list` from index 1 (linked as the driver links them)
    // and the chain of their records; returns the chain's bus address.
    std::uint64_t WriteHostList(unsigned channel, const std::vector<Desc>& list)
    {
        // A page holds 256 descriptors of 16 bytes, and the division rounds up: 300 descriptors
        // need two pages and 600 need three.
        const std::size_t pages = (list.size() + 255) / 256;
        std::vector<std::uint64_t> pageBus;
        for (std::size_t p = 0; p < pages; ++p)
            pageBus.push_back(HostPages(1));
        for (std::size_t i = 0; i < list.size(); ++i) {
            const bool last = i + 1 == list.size();
            // Element i goes to index i + 1 of the bank, so its successor sits at i + 2. Index 0
            // is left unused.
            const std::uint32_t link = last
                ? D() + FX2G_DESCRIPTOR_LAST_LINK
                : (D() + FX2G_DESCRIPTOR_BYTES * static_cast<std::uint32_t>(i + 2))
                    | FX2G_DESCRIPTOR_LINK_VALID;
            const std::uint32_t words[4]
                = { static_cast<std::uint32_t>(list[i].bus >> 32), static_cast<std::uint32_t>(list[i].bus),
                      list[i].control | (last ? FX2G_DESCRIPTOR_LAST : 0), link };
            std::memcpy(Host(pageBus[i / 256] + 16 * (i % 256)), words, sizeof words);
        }
        const std::uint64_t chain = HostPages(1);
        for (std::size_t p = 0; p < pages; ++p) {
            const bool last = p + 1 == pages;
            // Gives the last record its length. 300 descriptors leave 44 on the second page, which
            // is 704 bytes; when the count is a multiple of 256 the rest is 0 and the record
            // covers the full 4096.
            const std::uint32_t rest = static_cast<std::uint32_t>(list.size() % 256);
            const std::uint32_t record[5]
                = { static_cast<std::uint32_t>(pageBus[p]), D(), last && rest != 0 ? 16 * rest : 4096,
                      static_cast<std::uint32_t>(chain + 32 * (p + 1)) | 1u | (last ? 2u : 0u),
                      static_cast<std::uint32_t>(pageBus[p] >> 32) };
            // Records lie 32 bytes apart although only five words are filled. Each holds the low
            // half of its page's address first and the high half last, and the fourth word leads
            // to the next record, with a bit that marks the final one.
            std::memcpy(Host(chain + 32 * p), record, sizeof record);
        }
        // The engine is set up before any fetch begins: interrupt on, old done state acknowledged,
        // then address and length. The length covers the whole list and not one page, so done is
        // reported once, after the last page.
        Write(1, bwe::BWE_REG_INT_CONTROL, bwe::BWE_INT_ENABLE_DONE);
        Write(1, bwe::BWE_REG_STATUS, bwe::BWE_STATUS_DONE);
        Write(1, bwe::BWE_REG_ADDRESS, D() + (channel << FX2G_BANK_SHIFT) + FX2G_DESCRIPTOR_BYTES);
        Write(1, bwe::BWE_REG_LENGTH, static_cast<std::uint32_t>(FX2G_DESCRIPTOR_BYTES * list.size()));
        return chain;
    }
    // The bridge's own start of DMA channel 1, as the driver's bridge layer writes it.
    void StartFetch(std::uint64_t chain)
    {
        // The chain's address is written before the command that starts the channel. On the
        // register-block bridge, channel 1 has its own command byte, so single-byte writes leave
        // channel 0's alone.
        if (board.Model().bridge == BridgeKind::PciBridge) {
            Write(0, pcibridge::PB_REG_DMA1_ADDRESS, static_cast<std::uint32_t>(chain));
            Write(0, pcibridge::PB_REG_DMA_CONTROL, pcibridge::PB_DMA1_FROM_HOST);
        } else {
            using namespace regblock;
            Write(0, RB_REG_DMA1_DIRECTION, static_cast<std::uint32_t>(chain) | RB_DMA_DIRECTION_TO_HOST);
            Write(0, RB_REG_DMA_COMMAND + 1, RB_DMA_CMD_ENABLE, 1);
            Write(0, RB_REG_DMA_COMMAND + 1, RB_DMA_CMD_START, 1);
        }
    }
    void ResetFetch()
    {
        if (board.Model().bridge == BridgeKind::PciBridge) {
            Write(0, pcibridge::PB_REG_DMA_CONTROL, pcibridge::PB_DMA1_RESET);
        } else {
            // The channel is disabled before it is cleared, in two writes to its own command byte.
            Write(0, regblock::RB_REG_DMA_COMMAND + 1, 0, 1);
            Write(0, regblock::RB_REG_DMA_COMMAND + 1, regblock::RB_DMA_CMD_CLEAR, 1);
        }
    }
    std::size_t FetchFaults()
    {
        std::size_t n = 0;
        board.WithBridge([&](simchips::BusBridgeModel& bridge) { n = bridge.FetchFaults(); });
        return n;
    }
};

TEST_P(KindBFetchTest, StreamsEachPageIntoTheBankThenTheListRunsFromIndexOne)
{
    // 300 descriptors, one line each, alternately stored and thrown away: two pages,
    // the second record 704 bytes long.
    const CameraShape shape { 16, 300, 1 };
    ASSERT_TRUE(board.SetCamera(0, Camera { shape }));
    // The stored lines are placed by line number, so the last one begins at 16 x 298 = 4768, which
    // is past the first page.
    const std::uint64_t frame = HostPages(2);
    std::vector<Desc> list;
    for (std::uint32_t line = 0; line < shape.height; ++line)
        list.push_back(
            line % 2 == 0 ? Desc { frame + 16 * line, 16 } : Desc { 0, 16 | FX2G_DESCRIPTOR_DISCARD });
    const std::uint64_t chain = WriteHostList(0, list);
    EXPECT_EQ(Read(1, FX2G_REG_INT_STATUS), 0u) << "the transfer under way is not done";
    StartFetch(chain);
    // Time moves one record at a time. After the first page the engine has 4096 of its 4800 bytes;
    // the second brings the other 704, and then the transfer time still has to pass before done is
    // raised.
    Advance(simchips::BusBridgeModel::kFetchRecordNs);
    EXPECT_EQ(Read(1, FX2G_REG_INT_STATUS), 0u) << "one page of two";
    Advance(simchips::BusBridgeModel::kFetchRecordNs);
    EXPECT_EQ(Read(1, FX2G_REG_INT_STATUS), 0u) << "the engine stores after the last word";
    Advance(bwe::BWE_TRANSFER_TIME_NS);
    EXPECT_EQ(Read(1, FX2G_REG_INT_STATUS), FX2G_INT_BLOCK_WRITE_DONE);
    EXPECT_TRUE(LineUp());
    const std::uint32_t bank = D() + FX2G_DESCRIPTOR_BYTES;
    EXPECT_EQ(board.MemoryWord(bank + 4), static_cast<std::uint32_t>(frame));
    // The control word of the last descriptor, the 300th, carries the end mark. The word just
    // behind it is still 0, so the stream stopped at the length.
    EXPECT_EQ(board.MemoryWord(bank + 16 * 299 + 8), (16 | FX2G_DESCRIPTOR_DISCARD | FX2G_DESCRIPTOR_LAST));
    EXPECT_EQ(board.MemoryWord(bank + 16 * 300), 0u) << "nothing past the length";
    EXPECT_EQ(board.EngineStray(), 0u);

    SetList(0, FX2G_REG_LIST0, 1);
    Run(0);
    Advance(2'000);
    EXPECT_FALSE(Running(0));
    // Half of the 300 lines are discarded, so 150 lines of 16 bytes, 2400 in all, reach the host.
    EXPECT_EQ(Read(1, FX2G_REG_CHANNEL_COUNTER), 150u * 16);
    for (std::uint32_t line = 0; line < shape.height; line += 2)
        EXPECT_TRUE(HoldsLine(frame + 16 * line, shape, 0, 0, line, 0, 16)) << line;
    const ChannelLook look = board.Channel(0);
    EXPECT_EQ(look.listFaults + look.lengthMismatches + look.dmaFailures, 0u);
    EXPECT_EQ(FetchFaults(), 0u);
    EXPECT_TRUE(faults.empty());
}

TEST_P(KindBFetchTest, AResetStopsTheFetchAndABadChainStopsItCounted)
{
    // 600 descriptors are 9600 bytes on three pages. Stopping after one page leaves the engine
    // with 4096 bytes, short of its length, so it neither stores nor reports done.
    std::vector<Desc> list(600, Desc { 0, 16 | FX2G_DESCRIPTOR_DISCARD });
    const std::uint64_t chain = WriteHostList(1, list);
    StartFetch(chain);
    Advance(simchips::BusBridgeModel::kFetchRecordNs);
    ResetFetch();
    Advance(100'000);
    EXPECT_EQ(Read(1, FX2G_REG_INT_STATUS), 0u) << "one page of three reached the engine";
    // This is the control word of the descriptor at index 1 in channel 1's bank. Each descriptor
    // in the list has a non-zero control word, so a 0 here means nothing was stored.
    EXPECT_EQ(board.MemoryWord(D() + (1u << FX2G_BANK_SHIFT) + 16 + 8), 0u)
        << "nothing stored before the length";

    // A record longer than a page, and a chain in memory the board may not read.
    std::uint32_t length = 4100;
    std::memcpy(Host(chain + 8), &length, 4);
    StartFetch(chain);
    Advance(100'000);
    EXPECT_EQ(FetchFaults(), 1u);
    StartFetch(0x7000'0000);
    Advance(100'000);
    EXPECT_EQ(FetchFaults(), 2u);
    // The fetch counts both failures, but only the read of unmapped memory is a breach the memory
    // model records. The overlong record is caught by the bridge itself.
    EXPECT_EQ(faults.size(), 1u) << "the read of unmapped memory, the driver's fault";
    faults.clear();
}

// One model for each kind of bridge, so both branches of StartFetch and ResetFetch are exercised.
INSTANTIATE_TEST_SUITE_P(Bridges, KindBFetchTest, ::testing::Values("fxb2", "fxcfa"));
} // namespace
} // namespace simfx2g::testing
