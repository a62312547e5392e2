// DMA programs on a simulated board: the descriptor lists a build leaves in the board's
// banks (kind A), the edge cases of the walk, requests refused before any write, the
// reuse of descriptor slots, and the choice of kind (0xC12).
#include "ProgramFixture.h"

namespace fxb2::test {
namespace {

using Programs = ProgramTest;

// What one descriptor should say: its control word and where it points (a plane
// buffer's byte, or the scratch page for plane -1).
struct Expect {
    std::uint32_t control;
    int plane;
    // Counted in bytes from the start of the plane's buffer; it has no meaning for plane -1.
    std::uint32_t offset;
};

TEST_F(Programs, ARegionBecomesItsDescriptorListInTheChannelBank)
{
    std::uint8_t* bytes = nullptr;
    Request request = Plain(100, 4, 128);
    request.bufferIndex[0] = LockPages(1, &bytes);
    Region& region = request.regions[0];
    region.skipBytes[0] = 10;
    region.storeBytes[0] = 80;
    region.skipLines = 1;
    region.storeLines = 2;
    region.destinationOffset[0] = 8;
    region.destinationLine = 1;
    std::uint32_t index = 0;
    ASSERT_EQ(Build(request, &index), ERROR_SUCCESS);
    EXPECT_EQ(index, 0u);

    const std::vector<Word4> list = ListFrom(0, 0);
    const Expect expected[] = {
        { 100 | kDiscard, -1, 0 },
        { 10 | kDiscard, -1, 0 },
        { 80, 0, 1 * 128 + 8 },
        { 10 | kDiscard, -1, 0 },
        { 10 | kDiscard, -1, 0 },
        { 80, 0, 2 * 128 + 8 },
        { 10 | kDiscard, -1, 0 },
        { 100 | kLast, -1, 0 },
    };
    ASSERT_EQ(list.size(), std::size(expected));
    // The scratch page's address is not known to the test, so it is taken from the first
    // descriptor, itself a discard. The loop then requires all the other discards to point to the
    // same place.
    const std::uint64_t scratch = Address(list[0]);
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].control, expected[i].control) << i;
        EXPECT_EQ(Address(list[i]), expected[i].plane < 0 ? scratch : Bus(bytes, expected[i].offset)) << i;
        // A link holds the next slot's address with bit 3 set, so slot 0 links to 0x40002018. The
        // last one goes back to the base with 0xC in its low bits.
        EXPECT_EQ(list[i].link, i + 1 == list.size() ? kD + 0xC : kD + 16 * (i + 1) + 8) << i;
    }
}

// Every case is built on an empty channel and released again, so its expected list can be read
// from slot 0. A case that kept its program would shift the slots of all the later ones.
TEST_F(Programs, TheWalksEdgeCasesGiveTheirLists)
{
    std::uint8_t* plane0 = nullptr;
    std::uint8_t* plane1 = nullptr;
    const std::uint32_t buffer0 = LockPages(8, &plane0);
    const std::uint32_t buffer1 = LockPages(8, &plane1);
    std::uint8_t* planes[2] = { plane0, plane1 };

    // Two lines of 10000 bytes make 20000 bytes, cut as 4 * 4096 + 3616. Line ends do not split
    // the discards: the first line ends inside the third descriptor.
    Request discard = Plain(10000, 2, 0);
    discard.surface = -1;
    // The 8192-byte descriptor crosses a page boundary, which works only because the locked pages
    // are adjacent on the bus.
    Request split = Plain(10000, 1, 12288);
    split.bufferIndex[0] = buffer0;
    Request alternate = Plain(16, 4, 64);
    alternate.lineOrder = 2;
    alternate.bufferIndex[0] = buffer0;
    // Three lines at pitch 64 start at byte 128 and step back to 64 and 0, so the pitch itself
    // stays positive.
    Request bottomUp = Plain(16, 3, 64);
    bottomUp.bottomUp = 1;
    bottomUp.bufferIndex[0] = buffer0;
    // Each plane has 0x1800 bytes, more than one 0x1000 chunk, so the planes take turns twice: a
    // full chunk of each, then the remaining 0x800 of each.
    Request two = Plain(0x1800, 1, 0x2000);
    two.planeCount = 2;
    two.regions[0].sourceBytes[1] = 0x1800;
    two.regions[0].storeBytes[1] = 0x1800;
    two.pitch[1] = 0x2000;
    two.bufferIndex[0] = buffer0;
    two.bufferIndex[1] = buffer1;
    Request fields = Plain(16, 4, 64);
    fields.lineOrder = 1;
    fields.bufferIndex[0] = buffer0;

    const struct {
        const char* what;
        Request request;
        std::vector<Expect> list;
        std::vector<Expect> second; // line order 1: the list of the other starting field
    } cases[] = {
        { "a frame without surface: 4096-byte discards, the last with bit 24 and without 26", discard,
            { { 4096 | kDiscard, -1, 0 }, { 4096 | kDiscard, -1, 0 }, { 4096 | kDiscard, -1, 0 },
                { 4096 | kDiscard, -1, 0 }, { 3616 | kLast, -1, 0 } },
            {} },
        { "10,000 bytes in a contiguous buffer: 8192 + 1808", split,
            { { 8192, 0, 0 }, { 1808 | kLast, 0, 8192 } }, {} },
        { "line order 2: source lines to destination lines 0, 3, 1, 2", alternate,
            { { 16, 0, 0 }, { 16, 0, 3 * 64 }, { 16, 0, 64 }, { 16 | kLast, 0, 2 * 64 } }, {} },
        { "bottom-up: the first stored line to the last destination line", bottomUp,
            { { 16, 0, 2 * 64 }, { 16, 0, 64 }, { 16 | kLast, 0, 0 } }, {} },
        { "two planes interleave in 0x1000-byte chunks", two,
            { { 0x1000, 0, 0 }, { 0x1000, 1, 0 }, { 0x800, 0, 0x1000 }, { 0x800 | kLast, 1, 0x1000 } }, {} },
        { "line order 1: each list a frame starting with its own parity", fields,
            { { 16, 0, 0 }, { 16, 0, 128 }, { 16, 0, 64 }, { 16 | kLast, 0, 192 } },
            { { 16, 0, 64 }, { 16, 0, 192 }, { 16, 0, 0 }, { 16 | kLast, 0, 128 } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::uint32_t index = 0;
        ASSERT_EQ(Build(c.request, &index), ERROR_SUCCESS);
        // Each program is released before the next: the channel's slots start at 0.
        std::vector<std::vector<Word4>> lists { ListFrom(0, 0) };
        // The second list takes the slots right after the first, so its starting slot is the first
        // list's length, here 4.
        if (!c.second.empty())
            lists.push_back(ListFrom(0, static_cast<std::uint32_t>(c.list.size())));
        const std::vector<Expect>* wanted[2] = { &c.list, &c.second };
        for (std::size_t l = 0; l < lists.size(); ++l) {
            const std::vector<Word4>& list = lists[l];
            ASSERT_EQ(list.size(), wanted[l]->size()) << "list " << l;
            for (std::size_t i = 0; i < list.size(); ++i) {
                const Expect& e = (*wanted[l])[i];
                EXPECT_EQ(list[i].control, e.control) << l << ":" << i;
                // Discard addresses are left out here; only their control words are compared.
                if (e.plane >= 0) {
                    EXPECT_EQ(Address(list[i]), Bus(planes[e.plane], e.offset)) << l << ":" << i;
                }
            }
            EXPECT_EQ(list.back().link, kD + 0xC);
        }
        EXPECT_EQ(Release(index), ERROR_SUCCESS);
    }
}

// Most cases change a valid request in one respect, so the refusal can be put down to that change.
// After each one, pool use, the returned index and the board's memory must be as they were before.
TEST_F(Programs, RequestsThatCannotBeBuiltAreRefusedBeforeAnyWrite)
{
    const std::uint32_t buffer = LockPages(2);
    const Request good = [&] {
        Request r = Plain(64, 8, 64);
        r.bufferIndex[0] = buffer;
        return r;
    }();
    const auto with = [&](auto change) {
        Request r = good;
        change(r);
        return r;
    };
    const struct {
        const char* what;
        Request request;
        DWORD length;
    } cases[] = {
        { "input shorter than a request", good, 5160 },
        { "plane count 0", with([](Request& r) { r.planeCount = 0; }), sizeof(Request) },
        { "plane count 5", with([](Request& r) { r.planeCount = 5; }), sizeof(Request) },
        { "two planes with one buffer index sent", with([](Request& r) { r.planeCount = 2; }), 5164 },
        { "65 regions", with([](Request& r) { r.regionCount = 65; }), sizeof(Request) },
        { "surface 4096", with([](Request& r) { r.surface = 4096; }), sizeof(Request) },
        { "surface -2", with([](Request& r) { r.surface = -2; }), sizeof(Request) },
        { "channel 2", with([](Request& r) { r.channel = 2; }), sizeof(Request) },
        { "a buffer index naming none", with([](Request& r) { r.bufferIndex[0] = 7; }), sizeof(Request) },
        { "lines skipped beyond the source lines", with([](Request& r) {
             r.regions[0].skipLines = 9;
             // With nothing to store, only the skip of 9 lines out of 8 is left to refuse.
             r.regions[0].storeLines = 0;
         }),
            sizeof(Request) },
        { "bytes skipped and stored beyond the source bytes",
            with([](Request& r) { r.regions[0].skipBytes[0] = 1; }), sizeof(Request) },
        { "destination lines past the buffer's end",
            with([](Request& r) { r.regions[0].destinationLine = 121; }), sizeof(Request) },
        { "a destination offset that wraps 32 bits",
            with([](Request& r) { r.regions[0].destinationOffset[0] = 0xFFFFFFC0; }), sizeof(Request) },
        { "a pitch whose lines pass 4 GiB", with([](Request& r) { r.pitch[0] = 0x80000000; }),
            sizeof(Request) },
        { "more descriptors than the model holds", with([](Request& r) {
             // Without a surface there is no buffer range to fail on, so the descriptor count must
             // stop the request. Nearly 2^64 bytes in 4096-byte pieces need about 2^52
             // descriptors, which does not fit in 32 bits either.
             r.surface = -1;
             r.regions[0].sourceBytes[0] = 0xFFFFFFFF;
             r.regions[0].sourceLines = 0xFFFFFFFF;
             r.regions[0].storeBytes[0] = 0;
             r.regions[0].storeLines = 0;
         }),
            sizeof(Request) },
    };
    const auto blocksHeld = [this] {
        std::size_t blocks = 0;
        for (const auto& [tag, count] : Pool())
            blocks += count.blocks;
        return blocks;
    };
    // Taken after the buffer is locked, so its own allocations are part of the baseline. A leaked
    // program or reference shows up as an extra block.
    const std::size_t baseline = blocksHeld();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::uint32_t index = 0;
        EXPECT_EQ(Build(c.request, &index, kBuildDmaProgram, c.length), ErrorOf(STATUS_UNSUCCESSFUL));
        EXPECT_EQ(blocksHeld(), baseline) << "no program or buffer reference left behind";
        EXPECT_EQ(index, 0xFFFFFFFFu);
        // This can demand zero because no kind A program has been built on this board yet.
        EXPECT_EQ(Blocks(), 0u) << "nothing written to the board";
    }
    // Nothing was left in the table: the first good build takes index 0, slot 0.
    std::uint32_t index = 0;
    // The valid request goes through the second build request number, which accepts the same
    // layout.
    ASSERT_EQ(Build(good, &index, kBuildDmaProgram2), ERROR_SUCCESS);
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(ListFrom(0, 0).size(), 8u);
}

// Table indices and descriptor slots are reused by different rules. The first two programs take
// indices 0 and 1 and slots 0-3 and 4-7. After the first is released, a six-line program gets the
// new index 2 but the old slots 0-3, followed by 8 and 9.
TEST_F(Programs, ReleasedSlotsAreReusedAndOnlyTheirOwn)
{
    const std::uint32_t buffer = LockPages(2);
    Request request = Plain(64, 4, 64);
    request.bufferIndex[0] = buffer;
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    // The same surface twice: each program still frees only its own slots.
    ASSERT_EQ(Build(request, &first), ERROR_SUCCESS);
    ASSERT_EQ(Build(request, &second), ERROR_SUCCESS);
    EXPECT_EQ(ListFrom(0, 4).size(), 4u);
    // A copy of the second program's first slot, compared later to show that neither the release
    // nor the third build touched it.
    const Word4 kept = DescriptorAt(0, 4);

    ASSERT_EQ(Release(first), ERROR_SUCCESS);
    EXPECT_EQ(Release(first), ErrorOf(STATUS_UNSUCCESSFUL)) << "a released index names nothing";
    Request longer = Plain(64, 6, 64);
    longer.bufferIndex[0] = buffer;
    longer.regions[0].destinationLine = 0;
    std::uint32_t third = 0;
    ASSERT_EQ(Build(longer, &third), ERROR_SUCCESS);
    EXPECT_EQ(third, 2u) << "the table fills to its high-water count first";
    // Slots 0-3 again, then past the second program's 4-7.
    const std::vector<Word4> list = ListFrom(0, 0);
    ASSERT_EQ(list.size(), 6u);
    // The fourth descriptor jumps over the live program's slots to slot 8, a link of 0x40002088. A
    // list need not be contiguous in the bank.
    EXPECT_EQ(list[3].link, kD + 16 * 8 + 8);
    const Word4 still = DescriptorAt(0, 4);
    EXPECT_EQ(std::tie(still.low, still.control, still.link), std::tie(kept.low, kept.control, kept.link));

    // The other channel has its own slots, in its own bank.
    Request other = request;
    other.channel = 1;
    std::uint32_t fourth = 0;
    ASSERT_EQ(Build(other, &fourth), ERROR_SUCCESS);
    EXPECT_EQ(ListFrom(1, 0).size(), 4u);
}

// The kind can change only while the program table is empty. With a kind B program alive, a
// selection that comes out as kind B again succeeds, and one that comes out as kind A is refused.
TEST_F(Programs, TheKindIsChosenWhileNoProgramExists)
{
    const std::uint32_t buffer = LockPages(1);
    Request request = Plain(64, 4, 64);
    request.bufferIndex[0] = buffer;
    // This is 2014719, the same 256 * pages - 1 that the model tests compute from kindBPageLimit.
    const std::uint32_t limit = 7870 * 256 - 1;

    EXPECT_EQ(SelectKind(0, 0, 0), ERROR_SUCCESS);
    // 4096 bytes count as one descriptor, and 1 + 2014718 is exactly the limit. Reaching the limit
    // is enough for kind B; it need not be passed.
    ASSERT_EQ(SelectKind(0, 4096, limit - 1), ERROR_SUCCESS)
        << "bytes / 4096 + extra reaches the limit: kind B";
    std::uint32_t index = 0;
    ASSERT_EQ(Build(request, &index), ERROR_SUCCESS);
    EXPECT_EQ(Blocks(), 0u) << "a kind B list stays in host pages";

    const struct {
        const char* what;
        std::uint32_t force, bytes, extra;
        DWORD result;
    } cases[] = {
        { "kind A asked while a kind B program lives", 0, 0, 0, ErrorOf(STATUS_UNSUCCESSFUL) },
        { "kind B again", 1, 0, 0, ERROR_SUCCESS },
        { "kind B by its count", 0, 0, limit, ERROR_SUCCESS },
        { "one below the count", 0, 0, limit - 1, ErrorOf(STATUS_UNSUCCESSFUL) },
    };
    for (const auto& c : cases)
        EXPECT_EQ(SelectKind(c.force, c.bytes, c.extra), c.result) << c.what;
    // Force is set so that the request would succeed at full length, which leaves the missing word
    // as the reason for the refusal.
    const fx2g::SelectProgramKindIn cut { .force = 1 };
    EXPECT_EQ(Sync(Code(kSelectProgramKind), &cut, sizeof cut - 4, nullptr, 0), ErrorOf(STATUS_UNSUCCESSFUL))
        << "a word short";

    ASSERT_EQ(Release(index), ERROR_SUCCESS);
    ASSERT_EQ(SelectKind(0, 0, 0), ERROR_SUCCESS) << "the table is empty again";
    ASSERT_EQ(Build(request, &index), ERROR_SUCCESS);
    // The list can be read from the board's bank again, which shows that the switch back to kind A
    // took effect.
    EXPECT_EQ(ListFrom(0, 0).size(), 4u);
}

// Closing the handle must free both the table entry and the descriptor slots, without a release
// request from the client.
TEST_F(Programs, ClosingTheHandleReleasesItsPrograms)
{
    const std::uint32_t buffer = LockPages(1);
    Request request = Plain(64, 4, 64);
    request.bufferIndex[0] = buffer;
    std::uint32_t index = 0;
    ASSERT_EQ(Build(request, &index), ERROR_SUCCESS);
    Close(device);
    device = CreateFileA("\\\\.\\fxb20", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
        FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    // The reopened handle is added to the fixture's list, as Start does with the first one.
    handles.push_back(device);
    // The index still holds the value from the closed handle's build. This refusal alone does not
    // show that the entry is free; the next build does, by getting index 0 and slot 0.
    EXPECT_EQ(Release(index), ErrorOf(STATUS_UNSUCCESSFUL));
    // Its slots are free again: a new program's list starts at slot 0.
    const std::uint32_t again = LockPages(1);
    // The new buffer is locked through the new handle, so the build does not depend on one locked
    // through the closed handle.
    request.bufferIndex[0] = again;
    ASSERT_EQ(Build(request, &index), ERROR_SUCCESS);
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(ListFrom(0, 0).size(), 4u);
}

} // namespace
} // namespace fxb2::test
