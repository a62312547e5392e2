// The frame table as the MDL and DMA calls use it: where frames land on the bus,
// that views alias, and that a board reaches only what is mapped for it.
#include "kernel/PhysicalMemory.h"

#include "kernel/Hardware.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace kernel {
namespace {

// Exercises PhysicalMemory on its own, with no driver and no simulated board behind it. The tests
// build a table, allocate or borrow frames, and shift a frame number left by kFrameShift to get
// its bus address. Device access then goes through MapForDevice and the Dma calls, while
// FramePointer or a view shows the bytes from the processor's side. A FaultRecorder has to be in
// place before a transfer that is meant to be refused, since it turns the fault into an entry the
// test can compare. Mappings are undone with the same address and length they were made with.
struct RecordedFault {
    // Owning strings, because the callback is handed string_views whose characters need not
    // outlive the call.
    std::string rule;
    std::string detail;
};

// Collects memory faults instead of aborting, for the length of a test.
class FaultRecorder {
public:
    // The installed callback captures this and appends to faults, so it is usable only while this
    // object lives at this address.
    FaultRecorder()
    {
        previous_ = SetMemoryFaultRecorder([this](std::string_view rule, std::string_view detail) {
            faults.push_back({ std::string(rule), std::string(detail) });
        });
    }
    // Puts back whatever was installed before, so recorders nest as long as they are destroyed in
    // reverse order.
    ~FaultRecorder() { SetMemoryFaultRecorder(previous_); }
    std::vector<RecordedFault> faults;

private:
    MemoryFaultRecorder previous_;
};

// A function with nothing behind it: the table only compares devices and names them.
class NamedFunction : public HardwareFunction {
public:
    explicit NamedFunction(std::string name)
        : name_(std::move(name))
    {
    }
    std::uint32_t BusNumber() const override { return 0; }
    std::uint32_t DeviceNumber() const override { return 0; }
    std::uint32_t FunctionNumber() const override { return 0; }
    std::uint16_t VendorId() const override { return 0; }
    std::uint16_t DeviceId() const override { return 0; }
    std::uint16_t SubsystemVendorId() const override { return 0; }
    std::uint16_t SubsystemId() const override { return 0; }
    std::uint8_t RevisionId() const override { return 0; }
    // Config accesses report failure and leave the output argument untouched.
    bool ReadConfig(std::uint32_t, unsigned, std::uint32_t&) override { return false; }
    bool WriteConfig(std::uint32_t, unsigned, std::uint32_t) override { return false; }
    unsigned BarCount() const override { return 0; }
    BarInfo Bar(unsigned) const override { return {}; }
    RegisterWindow* Window(unsigned) override { return nullptr; }
    InterruptLine* Line() override { return nullptr; }
    void SetPowerState(int) override { }
    // The constructor's name is the one answer in which two instances differ.
    std::string Describe() const override { return name_; }

private:
    std::string name_;
};

// File-scope objects, so the device pointers stay valid for longer than any table built inside a
// test.
const NamedFunction g_boardA("board A");
const NamedFunction g_boardB("board B");
const HardwareFunction* const kBoardA = &g_boardA;
const HardwareFunction* const kBoardB = &g_boardB;

// Fields not set here, such as frameLimit, keep their MemoryPolicy defaults.
MemoryPolicy Scattered(bool above, std::uint64_t seed)
{
    MemoryPolicy policy;
    policy.layout = FrameLayout::Scattered;
    policy.above4GiB = above;
    policy.seed = seed;
    return policy;
}

TEST(MemoryFrameTable, ViewsOfOwnFramesAliasTheSamePages)
{
    PhysicalMemory memory(64);
    // An upper limit of ~0ull excludes no bus address, so the table's policy alone decides where
    // the frames land.
    auto pfns = memory.AllocateFrames(3, 0, ~0ull);
    ASSERT_EQ(pfns.size(), 3u);
    auto* kernelView = static_cast<std::uint8_t*>(memory.MapView(pfns.data(), pfns.size()));
    auto* userView = static_cast<std::uint8_t*>(memory.MapView(pfns.data(), pfns.size()));
    ASSERT_NE(kernelView, nullptr);
    ASSERT_NE(userView, nullptr);
    // Two views of the same frames must be separate address ranges, otherwise the aliasing checks
    // below would prove nothing.
    ASSERT_NE(kernelView, userView);

    kernelView[0] = 0x11;
    // Index kFrameSize + 5 is byte 5 of the second frame, which is why FramePointer(pfns[1])[5]
    // must show the same 0x22.
    kernelView[kFrameSize + 5] = 0x22;
    // Written through the other view, on the last byte of the third frame, so that aliasing is
    // shown in both directions and up to the end of the range.
    userView[3 * kFrameSize - 1] = 0x33;
    EXPECT_EQ(userView[0], 0x11);
    EXPECT_EQ(userView[kFrameSize + 5], 0x22);
    EXPECT_EQ(kernelView[3 * kFrameSize - 1], 0x33);
    EXPECT_EQ(static_cast<std::uint8_t*>(memory.FramePointer(pfns[1]))[5], 0x22);

    // Both views go before the frames they show are freed; after that the count of own frames has
    // to be back at zero.
    memory.UnmapView(userView, pfns.size());
    memory.UnmapView(kernelView, pfns.size());
    memory.FreeFrames(pfns.data(), pfns.size());
    EXPECT_EQ(memory.OwnFramesInUse(), 0u);
}

TEST(MemoryFrameTable, FreedFramesComeBackZeroed)
{
    // All 4 frames of a 4-frame table are taken and dirtied, so the second allocation has to hand
    // out storage that held 0xA5.
    PhysicalMemory memory(4);
    auto first = memory.AllocateFrames(4, 0, ~0ull);
    ASSERT_EQ(first.size(), 4u);
    for (auto pfn : first)
        std::memset(memory.FramePointer(pfn), 0xA5, kFrameSize);
    memory.FreeFrames(first.data(), first.size());
    auto second = memory.AllocateFrames(4, 0, ~0ull);
    ASSERT_EQ(second.size(), 4u);
    for (auto pfn : second) {
        auto* bytes = static_cast<std::uint8_t*>(memory.FramePointer(pfn));
        // The first and last byte stand for the frame: clearing only part of it from either end
        // would leave 0xA5 in one of them.
        EXPECT_EQ(bytes[0], 0);
        EXPECT_EQ(bytes[kFrameSize - 1], 0);
    }
    memory.FreeFrames(second.data(), second.size());
}

TEST(MemoryFrameTable, ScatteredAboveFourGiBIsSeededAndNeverAdjacent)
{
    // A fresh table per draw makes the result depend on the seed and not on earlier allocations.
    // The returned list holds plain numbers, so it can still be compared after the frames are
    // freed and the table is gone.
    auto draw = [](std::uint64_t seed) {
        PhysicalMemory memory(256);
        memory.SetPolicy(Scattered(true, seed));
        auto pfns = memory.AllocateFrames(200, 0, ~0ull);
        memory.FreeFrames(pfns.data(), pfns.size());
        return pfns;
    };
    auto pfns = draw(7);
    ASSERT_EQ(pfns.size(), 200u);
    for (std::size_t i = 0; i < pfns.size(); ++i) {
        EXPECT_GE(pfns[i] << kFrameShift, kFourGiB);
        if (i > 0) {
            // Neighbours in the list are compared in both directions, so no two consecutive
            // entries could be merged into one contiguous transfer, ascending or descending.
            EXPECT_NE(pfns[i], pfns[i - 1] + 1) << "frames " << i - 1 << " and " << i << " are adjacent";
            // Adding on the left avoids an unsigned subtraction, which would wrap for frame number
            // 0.
            EXPECT_NE(pfns[i] + 1, pfns[i - 1]);
        }
    }
    // The same seed must repeat the whole list in the same order, and another seed must change it.
    EXPECT_EQ(draw(7), pfns);
    EXPECT_NE(draw(8), pfns);
}

TEST(MemoryFrameTable, RequestLimitsWinOverThePlacementPreference)
{
    PhysicalMemory memory(64);
    memory.SetPolicy(Scattered(true, 3));

    // The policy prefers addresses above 4 GiB, but the limit 0xFFFFFFFF belongs to the request
    // and has to win.
    auto low = memory.AllocateFrames(8, 0, 0xFFFFFFFF);
    ASSERT_EQ(low.size(), 8u);
    for (auto pfn : low)
        EXPECT_LT(pfn << kFrameShift, kFourGiB);

    auto first = memory.AllocateContiguous(5, 0xFFFFFFFF);
    ASSERT_TRUE(first.has_value());
    // Frame *first + 5 is one past the run, and its bus address may be exactly 4 GiB when the run
    // ends at the boundary; the + 1 admits that case. With 4 KiB frames, a run starting at 0xFFFFB
    // ends there.
    EXPECT_LT((*first + 5) << kFrameShift, kFourGiB + 1);
    for (std::uint64_t i = 0; i < 5; ++i)
        EXPECT_NE(memory.FramePointer(*first + i), nullptr);

    // With no effective limit in the request, the preference for high addresses applies to
    // contiguous runs too.
    auto high = memory.AllocateContiguous(2, ~0ull);
    ASSERT_TRUE(high.has_value());
    EXPECT_GE(*high << kFrameShift, kFourGiB);

    memory.FreeFrames(low.data(), low.size());
    // FreeFrames takes a list of frame numbers, so contiguous runs are given back by spelling out
    // their frames; both runs, 5 and 2 frames, fit in one call.
    std::vector<std::uint64_t> run { *first, *first + 1, *first + 2, *first + 3, *first + 4, *high,
        *high + 1 };
    memory.FreeFrames(run.data(), run.size());
    EXPECT_EQ(memory.OwnFramesInUse(), 0u);
}

TEST(MemoryFrameTable, FrameLimitGivesAPartialAllocation)
{
    PhysicalMemory memory(64);
    MemoryPolicy policy;
    // The limit is 10 although the table is built with 64, and it counts across calls: the first
    // request gets 6, the second asks for 6 and gets the remaining 4.
    policy.frameLimit = 10;
    memory.SetPolicy(policy);
    auto some = memory.AllocateFrames(6, 0, ~0ull);
    auto rest = memory.AllocateFrames(6, 0, ~0ull);
    EXPECT_EQ(some.size(), 6u);
    EXPECT_EQ(rest.size(), 4u);
    // A contiguous request cannot be met in part, so with the limit used up even a single frame
    // gives an empty optional.
    EXPECT_FALSE(memory.AllocateContiguous(1, ~0ull).has_value());
    memory.FreeFrames(some.data(), some.size());
    memory.FreeFrames(rest.data(), rest.size());
}

TEST(MemoryFrameTable, BorrowedPagesKeepTheirBytesAndOneBusPage)
{
    PhysicalMemory memory(8);
    memory.SetPolicy(Scattered(true, 11));
    std::vector<std::uint8_t> buffer(3 * kFrameSize, 0);
    // Vector storage need not start on a page boundary. Rounding up skips at most kFrameSize - 1
    // bytes, so two whole pages still fit in the three-frame buffer.
    auto* aligned = reinterpret_cast<std::uint8_t*>(
        (reinterpret_cast<std::uintptr_t>(buffer.data()) + kFrameSize - 1) & ~(kFrameSize - 1));
    std::uint64_t pfns[2];
    memory.BorrowPages(aligned, 2, pfns);
    std::uint64_t again[1];
    // Borrowing a page that is already borrowed must give the frame number it has, or one page
    // would show up at two bus addresses.
    memory.BorrowPages(aligned + kFrameSize, 1, again);
    EXPECT_EQ(again[0], pfns[1]);
    // Pages are counted, not borrows: three page borrows so far cover two distinct pages.
    EXPECT_EQ(memory.BorrowedPagesInUse(), 2u);
    // For borrowed pages that lie side by side, the view is the caller's own memory rather than a
    // new address range.
    EXPECT_EQ(memory.MapView(pfns, 2), aligned);
    EXPECT_EQ(memory.FramePointer(pfns[1]), aligned + kFrameSize);

    // Only bytes 16 to 19 of the second page are opened to the board, and the write below uses
    // exactly those.
    memory.MapForDevice(kBoardA, (pfns[1] << kFrameShift) + 16, 4);
    const std::uint8_t bytes[4] = { 1, 2, 3, 4 };
    EXPECT_TRUE(memory.DmaWrite(kBoardA, (pfns[1] << kFrameShift) + 16, bytes, 4));
    EXPECT_EQ(0, std::memcmp(aligned + kFrameSize + 16, bytes, 4));
    memory.UnmapForDevice(kBoardA, (pfns[1] << kFrameShift) + 16, 4);

    // Gives up one of the two holds on the second page. The other hold keeps it borrowed, so the
    // count stays at 2 until the full return.
    memory.ReturnPages(again, 1);
    EXPECT_EQ(memory.BorrowedPagesInUse(), 2u);
    memory.ReturnPages(pfns, 2);
    EXPECT_EQ(memory.BorrowedPagesInUse(), 0u);
}

// What a board may reach: exactly the bytes mapped for it, counted.
TEST(MemoryFrameTable, DmaReachesOnlyWhatIsMappedForTheDevice)
{
    PhysicalMemory memory(8);
    auto first = memory.AllocateContiguous(2, ~0ull);
    ASSERT_TRUE(first.has_value());
    // The addresses in the table below are offsets from this one, the start of the two-frame run.
    const std::uint64_t bus = *first << kFrameShift;
    memory.MapForDevice(kBoardA, bus + 100, 5000); // crosses the page boundary
    memory.MapForDevice(kBoardA, bus + 100, 10); // a second mapping of the start

    // The mappings cover offsets 100 to 5099. A 2-byte transfer at 99 or at 5099 therefore has one
    // byte inside and one outside, and must be refused rather than shortened.
    struct Case {
        const char* what;
        const HardwareFunction* device;
        std::uint64_t address;
        std::size_t length;
        bool allowed;
    } cases[] = {
        { "whole mapped range", kBoardA, bus + 100, 5000, true },
        { "across the page boundary", kBoardA, bus + kFrameSize - 8, 16, true },
        { "one byte before", kBoardA, bus + 99, 2, false },
        { "one byte past the end", kBoardA, bus + 5099, 2, false },
        { "another device", kBoardB, bus + 100, 4, false },
        { "bus address zero", kBoardA, 0, 4, false },
        { "wrapping length", kBoardA, bus + 100, ~std::size_t { 0 } - 50, false },
    };
    FaultRecorder recorder;
    std::vector<std::uint8_t> data(5000, 0x5A);
    for (const Case& c : cases) {
        // Cleared per case, so the size checked below is the number of faults this case alone
        // raised.
        recorder.faults.clear();
        std::size_t length = std::min(c.length, data.size());
        // The wrapping case passes its full length although data holds 5000 bytes, so it has to be
        // refused before any byte is copied. With a 64-bit size_t, bus + 100 plus that length
        // wraps to bus + 49, an end below the start that a plain end comparison would accept.
        bool wrote = c.length > data.size() ? memory.DmaWrite(c.device, c.address, data.data(), c.length)
                                            : memory.DmaWrite(c.device, c.address, data.data(), length);
        EXPECT_EQ(wrote, c.allowed) << c.what;
        EXPECT_EQ(recorder.faults.size(), c.allowed ? 0u : 1u) << c.what;
        if (!c.allowed && !recorder.faults.empty()) {
            EXPECT_EQ(recorder.faults[0].rule, "DMA_NOT_MAPPED") << c.what;
        }
    }
    std::vector<std::uint8_t> back(16);
    EXPECT_TRUE(memory.DmaRead(kBoardA, bus + 100, back.data(), back.size()));
    EXPECT_EQ(back, std::vector<std::uint8_t>(16, 0x5A));

    // Takes away one of two overlapping mappings. Offsets 100 to 109 are still held by the 10-byte
    // one, so a length of 10 passes and 11 fails on offset 110.
    memory.UnmapForDevice(kBoardA, bus + 100, 5000);
    EXPECT_TRUE(memory.IsMappedForDevice(kBoardA, bus + 100, 10));
    EXPECT_FALSE(memory.IsMappedForDevice(kBoardA, bus + 100, 11));
    memory.UnmapForDevice(kBoardA, bus + 100, 10);
    EXPECT_FALSE(memory.IsMappedForDevice(kBoardA, bus + 100, 1));

    std::uint64_t run[2] = { *first, *first + 1 };
    memory.FreeFrames(run, 2);
}

// Transfers into a page the device reaches whole take a short road after the first;
// that road must close as soon as the page is unmapped, freed or is another device's.
TEST(MemoryFrameTable, AReachedPageIsRefusedOnceUnmappedOrFreed)
{
    PhysicalMemory memory(8);
    auto pfns = memory.AllocateFrames(2, 0, ~0ull);
    ASSERT_EQ(pfns.size(), 2u);
    const std::uint64_t page = pfns[0] << kFrameShift;
    memory.MapForDevice(kBoardA, page, kFrameSize);
    FaultRecorder recorder;
    const std::uint8_t line[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };
    // Repeated writes at offsets 0, 64 and 128, so that those after the first can take the short
    // road.
    for (unsigned i = 0; i < 3; ++i)
        EXPECT_TRUE(memory.DmaWrite(kBoardA, page + 64 * i, line, sizeof line));
    // Offset 64 * 2 + 7 is the last byte of the third write, where the line holds 8.
    EXPECT_EQ(static_cast<std::uint8_t*>(memory.FramePointer(pfns[0]))[64 * 2 + 7], 8);
    std::uint8_t back[8] = {};
    EXPECT_TRUE(memory.DmaRead(kBoardA, page + 64, back, sizeof back));
    EXPECT_EQ(back[0], 1);
    // Board A has just reached this page; what is remembered for A must not let B in.
    EXPECT_FALSE(memory.DmaWrite(kBoardB, page, line, sizeof line)) << "another device";
    ASSERT_EQ(recorder.faults.size(), 1u);
    EXPECT_EQ(recorder.faults[0].rule, "DMA_NOT_MAPPED");

    memory.UnmapForDevice(kBoardA, page, kFrameSize);
    EXPECT_FALSE(memory.DmaWrite(kBoardA, page + 64, line, sizeof line)) << "unmapped whole";

    // Half the page mapped: that half takes transfers, the other not.
    memory.MapForDevice(kBoardA, page, kFrameSize / 2);
    // The same address was refused a moment ago, so a refusal must not be remembered past a new
    // mapping either.
    EXPECT_TRUE(memory.DmaWrite(kBoardA, page, line, sizeof line));
    // Starts at the first byte beyond the mapped half, on a page that has just taken a transfer.
    EXPECT_FALSE(memory.DmaWrite(kBoardA, page + kFrameSize / 2, line, sizeof line));
    memory.UnmapForDevice(kBoardA, page, kFrameSize / 2);
    EXPECT_FALSE(memory.DmaWrite(kBoardA, page, line, sizeof line)) << "unmapped";

    // Freed while still mapped (a driver fault of its own): no write lands in the page.
    memory.MapForDevice(kBoardA, page, kFrameSize);
    EXPECT_TRUE(memory.DmaWrite(kBoardA, page, line, sizeof line));
    // Frees the first frame only; the second stays allocated until the end of the test.
    memory.FreeFrames(pfns.data(), 1);
    recorder.faults.clear();
    EXPECT_FALSE(memory.DmaWrite(kBoardA, page, line, sizeof line)) << "freed";
    ASSERT_EQ(recorder.faults.size(), 1u);
    // The device mapping is still there, so the refusal comes under another rule than for an
    // unmapped page: the address is mapped but has no memory behind it.
    EXPECT_EQ(recorder.faults[0].rule, "DMA_NO_MEMORY");
    // Freeing the frame did not undo the device mapping, which has to be taken down separately.
    memory.UnmapForDevice(kBoardA, page, kFrameSize);
    memory.FreeFrames(pfns.data() + 1, 1);
}

// A board's gathered write is its pieces written one by one, in order: each refused
// piece reported on its own, the others landing, on thousands of scattered pages
// (more than the short road keeps apart) and twice, so the second round takes it.
TEST(MemoryFrameTable, GatheredWritesLandLikeSingleWritesInOrder)
{
    constexpr std::size_t kPages = 4096;
    constexpr std::size_t kPiece = 64;
    PhysicalMemory memory(kPages);
    memory.SetPolicy(Scattered(true, 11));
    auto pfns = memory.AllocateFrames(kPages, 0, ~0ull);
    ASSERT_EQ(pfns.size(), kPages);
    // Leaves out pages 3, 10, 17 and so on, 585 of the 4096, so refused pieces are spread among
    // accepted ones.
    auto mapped = [](std::size_t i) { return i % 7 != 3; };
    for (std::size_t i = 0; i < kPages; ++i)
        if (mapped(i))
            memory.MapForDevice(kBoardA, pfns[i] << kFrameShift, kFrameSize);

    FaultRecorder recorder;
    // The pieces point into this buffer, so it is sized once and never grows while they are in
    // use.
    std::vector<std::uint8_t> bytes(kPages * kPiece);
    for (std::uint8_t round = 1; round <= 2; ++round) {
        std::vector<DmaPiece> pieces;
        std::size_t unmapped = 0;
        for (std::size_t i = 0; i < kPages; ++i) {
            // The fill depends on the round as well as the page, so bytes left over from round 1
            // cannot pass for those of round 2.
            std::memset(&bytes[i * kPiece], static_cast<int>((i + round) & 0xFF), kPiece);
            // Pieces start at varying offsets in steps of 64, wrapping at the frame size; with 4
            // KiB frames, page 65 gets offset 64. No piece crosses into the next frame.
            pieces.push_back(
                { (pfns[i] << kFrameShift) + (i * kPiece) % kFrameSize, &bytes[i * kPiece], kPiece });
            unmapped += mapped(i) ? 0 : 1;
        }
        const std::uint8_t last[2] = { 0xEE, 0xEF }; // after page 0's piece, over its start
        pieces.push_back({ pfns[0] << kFrameShift, last, sizeof last });
        pieces.push_back({ pfns[1] << kFrameShift, last, 0 }); // nothing, and no fault

        recorder.faults.clear();
        // The return value is the number of refused pieces. The zero-length piece does not count,
        // even though it is in the list.
        EXPECT_EQ(memory.DmaWriteGather(kBoardA, pieces.data(), pieces.size()), unmapped);
        ASSERT_EQ(recorder.faults.size(), unmapped);
        for (const RecordedFault& fault : recorder.faults)
            EXPECT_EQ(fault.rule, "DMA_NOT_MAPPED");
        for (std::size_t i = 0; i < kPages; ++i) {
            const auto* at
                = static_cast<std::uint8_t*>(memory.FramePointer(pfns[i])) + (i * kPiece) % kFrameSize;
            // Unmapped pages must still hold the zeros they were allocated with. The cast wraps
            // like the fill did: page 511 in round 1 expects 0.
            const std::uint8_t want = mapped(i) ? static_cast<std::uint8_t>(i + round) : 0;
            // On page 0 the later two-byte piece covers offsets 0 and 1, so the check of the first
            // piece starts at offset 2.
            const std::size_t from = i == 0 ? sizeof last : 0;
            EXPECT_EQ(at[from], want) << "page " << i << ", round " << int(round);
            EXPECT_EQ(at[kPiece - 1], want) << "page " << i << ", round " << int(round);
        }
        EXPECT_EQ(static_cast<std::uint8_t*>(memory.FramePointer(pfns[0]))[1], 0xEF) << "the later piece";
    }
    for (std::size_t i = 0; i < kPages; ++i)
        if (mapped(i))
            memory.UnmapForDevice(kBoardA, pfns[i] << kFrameShift, kFrameSize);
    memory.FreeFrames(pfns.data(), pfns.size());
}

// Overlapping mappings made and undone in any order: what a board may reach is what a
// per-byte tally of the live mappings says, at every step.
TEST(MemoryFrameTable, OverlappingMappingsCountLikeAPerByteTally)
{
    PhysicalMemory memory(8);
    // No frames are allocated in this test: IsMappedForDevice answers from the mappings alone, so
    // any bus range will do.
    constexpr std::uint64_t kBase = 0x10000;
    constexpr std::uint64_t kSpan = 48;
    // A fixed seed replays the same sequence on every run, so a failing step can be reproduced.
    std::mt19937 random(5);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> live; // offset, length
    std::vector<int> tally(kSpan, 0);
    for (int step = 0; step < 400; ++step) {
        const bool unmap = !live.empty() && random() % 2 == 0;
        if (unmap) {
            const std::size_t which = random() % live.size();
            // Copies the pair before the erase; a reference into live would no longer name this
            // entry afterwards.
            const auto [offset, length] = live[which];
            live.erase(live.begin() + static_cast<std::ptrdiff_t>(which));
            memory.UnmapForDevice(kBoardA, kBase + offset, length);
            for (std::uint64_t i = offset; i < offset + length; ++i)
                --tally[i];
        } else {
            const std::uint64_t offset = random() % kSpan;
            // Keeps the range non-empty and inside the span, hence inside tally: offset 40 allows
            // lengths 1 to 8.
            const std::uint64_t length = 1 + random() % (kSpan - offset);
            live.emplace_back(offset, length);
            memory.MapForDevice(kBoardA, kBase + offset, length);
            for (std::uint64_t i = offset; i < offset + length; ++i)
                ++tally[i];
        }
        // Checks all non-empty sub-ranges of the 48 bytes, 48 * 49 / 2 = 1176 per step.
        for (std::uint64_t begin = 0; begin < kSpan; ++begin) {
            bool all = true;
            for (std::uint64_t end = begin + 1; end <= kSpan; ++end) {
                // Grows the range by one byte at a time, so all stays true only while every byte
                // from begin on has at least one live mapping.
                all = all && tally[end - 1] > 0;
                ASSERT_EQ(memory.IsMappedForDevice(kBoardA, kBase + begin, end - begin), all)
                    << "step " << step << ", bytes " << begin << " to " << end;
            }
        }
    }
    // Whatever the random steps left over is undone here, after which not even the first byte may
    // be reachable.
    for (const auto& [offset, length] : live)
        memory.UnmapForDevice(kBoardA, kBase + offset, length);
    EXPECT_FALSE(memory.IsMappedForDevice(kBoardA, kBase, 1));
}

} // namespace
} // namespace kernel
