// DMA programs: the two kinds of descriptor list, their builder and the program
// requests (0x80B/0xC01, 0xC02, 0xC12).
#include <sysferrox2g/BoardDevice.h>

using namespace fw;

namespace fx2g {

namespace {

// A discard longer than this is cut into pieces, all of which point at the same scratch address.
// 10000 bytes become three descriptors of 4096, 4096 and 1808 bytes.
constexpr ULONG kDiscardPiece = 4096;
constexpr ULONG kSurfaces = SurfaceStatusTable::kSurfaces;

// Holds a channel's slot mutex for one scope, covering its tag map, descriptor table and search
// start. The wait has no timeout, so the lock may only be taken below DISPATCH_LEVEL;
// ReleaseAnywhere exists because a program's destructor may take it.
class SlotLock {
public:
    explicit SlotLock(ProgramSlots& slots)
        : slots_(slots)
    {
        KeWaitForSingleObject(&slots_.mutex, Executive, KernelMode, FALSE, nullptr);
    }
    ~SlotLock() { KeReleaseMutex(&slots_.mutex, FALSE); }
    SlotLock(const SlotLock&) = delete;
    SlotLock& operator=(const SlotLock&) = delete;

private:
    ProgramSlots& slots_;
};

// One less than the descriptors that the row's page limit holds. The builder's own limit_ adds
// that one back, so a list counted at exactly limit_ passes the counting walk and is refused by
// kind B's Reserve instead.
ULONG KindBDescriptorLimit()
{
    return Model().row.kindBPageLimit * CHostPageProgram::kPerPage - 1;
}

} // namespace

// ---------------------------------------------------------------- the common part

CFx2gProgram::CFx2gProgram(CFx2gBoardDevice* board, ULONG owner, ULONG channel, LONG surface)
    : CDmaProgram(owner, channel, surface)
    , board_(board)
{
}

// Gives back the buffer references that the builder handed over after a good build. Until then the
// memory the descriptors point at stays referenced, even if its slot in the buffer table goes.
CFx2gProgram::~CFx2gProgram()
{
    for (CDmaPageList*& buffer : buffers_) {
        if (buffer != nullptr)
            buffer->Release();
        buffer = nullptr;
    }
}

// Drops one reference at whatever IRQL the caller runs. The last release runs a destructor that
// waits for a mutex (kind A) or may free common buffers (kind B), so above PASSIVE_LEVEL it is
// passed to a worker thread; an earlier release is simply counted down in place.
void CFx2gProgram::ReleaseAnywhere()
{
    if (KeGetCurrentIrql() == PASSIVE_LEVEL) {
        Release();
    } else if (!ReleaseUnlessLast()) {
        // Entered before the item is queued, so that the board counts the pending release from the
        // start; ReleaseLater leaves again. The work item lives in the program itself, which works
        // because the last reference is still held until the worker drops it.
        board_->WorkItems().Enter();
        ExInitializeWorkItem(&releaseItem_, ReleaseLater, this);
        ExQueueWorkItem(&releaseItem_, DelayedWorkQueue);
    }
}

VOID CFx2gProgram::ReleaseLater(PVOID context)
{
    auto* self = static_cast<CFx2gProgram*>(context);
    // Read before the release, since Release may delete the program and board_ with it.
    CFx2gBoardDevice* board = self->board_;
    self->Release();
    // Last: the board's removal may go on from here.
    board->WorkItems().Leave();
}

// ---------------------------------------------------------------- kind A

CDescriptorRamProgram* CDescriptorRamProgram::Make(
    CFx2gBoardDevice* board, ULONG owner, ULONG channel, LONG surface)
{
    // The tag is the number that marks this program's entries in the channel's table. It is taken
    // under the lock, but the lock is dropped again before the program is allocated.
    ProgramSlots& slots = board->Slots(channel);
    LONG tag = -1;
    {
        SlotLock lock(slots);
        tag = fw::BitmapTakeOne(slots.tags.Map());
        if (tag < 0)
            return nullptr;
    }
    auto* program = new CDescriptorRamProgram(board, owner, channel, surface, static_cast<USHORT>(tag));
    // Without a program no destructor will run, so the tag has to go back here or the channel
    // would lose it for good.
    if (program == nullptr) {
        SlotLock lock(slots);
        fw::BitmapReleaseRun(slots.tags.Map(), static_cast<ULONG>(tag), 1);
    }
    return program;
}

// The bank base includes the channel and is used to write descriptors from the host side. Links
// and list addresses are formed from the model's plain descriptor base, without the channel, so
// the two must not be mixed.
CDescriptorRamProgram::CDescriptorRamProgram(
    CFx2gBoardDevice* board, ULONG owner, ULONG channel, LONG surface, USHORT tag)
    : CFx2gProgram(board, owner, channel, surface)
    , tag_(tag)
    , descriptorBase_(Model().row.descriptorBase + (channel << FX2G_BANK_SHIFT))
    , slots_(&board->Slots(channel))
{
}

// Frees the table entries first and the tag last, under one lock, so that no new program can take
// the tag while entries still carry it.
CDescriptorRamProgram::~CDescriptorRamProgram()
{
    SlotLock lock(*slots_);
    if (reservedFirst_ >= 0) {
        // The reserved span may have other programs' entries in between, so only entries with this
        // tag are freed. The span is inclusive at both ends.
        for (ULONG index = static_cast<ULONG>(reservedFirst_); index <= lastIndex_; ++index)
            if (slots_->table[index] == tag_)
                slots_->table[index] = ProgramSlots::kFree;
        // Keeps the rule that no free entry lies below searchStart. With searchStart at 40 and a
        // span starting at 10, the next search begins at 10 again; a span above searchStart leaves
        // it alone.
        if (static_cast<ULONG>(reservedFirst_) < slots_->searchStart)
            slots_->searchStart = static_cast<ULONG>(reservedFirst_);
    }
    fw::BitmapReleaseRun(slots_->tags.Map(), tag_, 1);
}

// Tags count free entries, not necessarily adjacent, in one pass under the lock. A program can
// reserve once only; a count of zero succeeds and leaves nothing reserved, after which
// TakeDescriptorIndex returns -1.
bool CDescriptorRamProgram::Reserve(ULONGLONG count)
{
    if (count == 0)
        return true;
    if (count > slots_->capacity || reservedFirst_ >= 0)
        return false;
    SlotLock lock(*slots_);
    // Find where the count-th free entry lies before tagging any, so that a list that
    // does not fit takes nothing.
    ULONGLONG found = 0;
    // Entries below searchStart are all taken, so the search need not look at them.
    ULONG end = slots_->searchStart;
    LONG first = -1;
    for (; end < slots_->capacity; ++end) {
        if (slots_->table[end] != ProgramSlots::kFree)
            continue;
        if (first < 0)
            first = static_cast<LONG>(end);
        if (++found == count)
            break;
    }
    if (found < count)
        return false;
    // With entries 3, 4 and 7 free and a count of 3, first is 3 and end is 7. Entries 5 and 6
    // belong to others and keep their tags.
    for (ULONG index = static_cast<ULONG>(first); index <= end; ++index)
        if (slots_->table[index] == ProgramSlots::kFree)
            slots_->table[index] = tag_;
    reservedFirst_ = first;
    lastIndex_ = end;
    cursor_ = static_cast<ULONG>(first);
    // Everything from the old start up to end is now taken, which keeps the rule for the next
    // search.
    slots_->searchStart = end + 1;
    return true;
}

// Hands out the reserved entries in rising order, stepping over those of other programs. It
// returns -1 once the reservation is used up. The first index handed out becomes the start of the
// program's first list, and each one raises the descriptor count.
LONG CDescriptorRamProgram::TakeDescriptorIndex()
{
    if (reservedFirst_ < 0)
        return -1;
    SlotLock lock(*slots_);
    // Read under the lock because other programs of the channel change the entries in between.
    while (cursor_ <= lastIndex_ && slots_->table[cursor_] != tag_)
        ++cursor_;
    if (cursor_ > lastIndex_)
        return -1;
    const auto index = static_cast<LONG>(cursor_++);
    if (firstIndex_ < 0)
        firstIndex_ = index;
    ++descriptorCount_;
    return index;
}

bool CDescriptorRamProgram::WriteDescriptor(const Descriptor& descriptor, LONG index)
{
    // The last descriptor of a list waits for its write, so a built list is on the board.
    const bool wait = (descriptor.control & Descriptor::kLast) != 0;
    // The index is scaled by the descriptor size within the channel's bank: index 5 lands 80 bytes
    // past descriptorBase_.
    return NT_SUCCESS(
        board_->QueueBlockWrite(descriptorBase_ + sizeof(Descriptor) * static_cast<ULONG>(index),
            reinterpret_cast<const ULONG*>(&descriptor), sizeof descriptor, wait));
}

// ---------------------------------------------------------------- kind B

CHostPageProgram* CHostPageProgram::Make(CFx2gBoardDevice* board, ULONG owner, ULONG channel, LONG surface)
{
    auto* program = new CHostPageProgram(board, owner, channel, surface);
    // Release instead of a plain delete: the new program holds one reference, and dropping it runs
    // the destructor.
    if (program != nullptr && !program->pages_.Allocate()) {
        program->Release();
        return nullptr;
    }
    return program;
}

CHostPageProgram::CHostPageProgram(CFx2gBoardDevice* board, ULONG owner, ULONG channel, LONG surface)
    : CFx2gProgram(board, owner, channel, surface)
    , pages_(kPagesPerBlock, Model().row.kindBBlockPointers, Model().row.kindBPageLimit)
    , descriptorLimit_(KindBDescriptorLimit())
    , descriptorBase_(Model().row.descriptorBase + (channel << FX2G_BANK_SHIFT))
{
    // Indexes of kind B start at 1, and SlotOf maps index 1 to the first slot of the first page.
    // The queued start matches this by setting the transfer target one descriptor past the bank's
    // base.
    firstIndex_ = 1;
}

// Each page is offered to the board's warm pages first, for a later program to reuse. Only a page
// the board does not keep is freed through the adapter, so every page has exactly one owner
// afterwards.
CHostPageProgram::~CHostPageProgram()
{
    PDMA_ADAPTER adapter = board_->DmaAdapter();
    pages_.Release([&](const Page& entry) {
        if (!board_->KeepWarmPage(entry.virtualAddress, entry.busAddress))
            adapter->DmaOperations->FreeCommonBuffer(
                adapter, kPageBytes, entry.busAddress, entry.virtualAddress, FALSE);
    });
}

// Adds one page, from the warm pages if there is one, else as a new common buffer. The slot is
// committed only once it holds memory, so a failed allocation leaves no half-filled page behind as
// part of the program.
bool CHostPageProgram::AllocatePage()
{
    PDMA_ADAPTER adapter = board_->DmaAdapter();
    if (adapter == nullptr)
        return false;
    Page* entry = pages_.NextSlot();
    if (entry == nullptr)
        return false;
    if (!board_->TakeWarmPage(&entry->virtualAddress, &entry->busAddress)) {
        entry->virtualAddress
            = adapter->DmaOperations->AllocateCommonBuffer(adapter, kPageBytes, &entry->busAddress, FALSE);
        if (entry->virtualAddress == nullptr)
            return false;
    }
    pages_.Commit();
    return true;
}

bool CHostPageProgram::Reserve(ULONGLONG count)
{
    // The limit is tested before any page is had, so an oversized list costs no memory.
    if (count > descriptorLimit_)
        return false;
    // Every page the list needs is had now: the walk then writes without allocating.
    const ULONGLONG pages = (count + kPerPage - 1) / kPerPage;
    // Pages already there count towards the need. If a later page fails, those had so far stay
    // with the program and go back in its destructor.
    while (pages_.Count() < pages)
        if (!AllocatePage())
            return false;
    return true;
}

// Needs an index already taken, as SlotOf refuses others. The builder does not come this way for
// kind B: it fills the slots in place.
bool CHostPageProgram::WriteDescriptor(const Descriptor& descriptor, LONG index)
{
    Descriptor* slot = SlotOf(index);
    if (slot == nullptr)
        return false;
    // One 16-byte store; the words are already in the board's order.
    *slot = descriptor;
    return true;
}

// Turns an index into its place in the pages, allocating up to that page if needed. Index 1 is
// slot 0 of page 0, and index kPerPage + 1 is slot 0 of page 1. Indexes below 1 or not yet taken
// give null.
Descriptor* CHostPageProgram::SlotOf(LONG index)
{
    if (index < 1)
        return nullptr;
    const auto at = static_cast<ULONG>(index - 1);
    if (at >= descriptorCount_)
        return nullptr;
    // A list built without the counting walk has reserved nothing, so its pages are allocated here
    // as the list reaches them.
    while (at / kPerPage >= pages_.Count())
        if (!AllocatePage())
            return nullptr;
    return static_cast<Descriptor*>(PageAt(at / kPerPage).virtualAddress) + at % kPerPage;
}

// Writes one record per page for the bridge to fetch the list, and returns the bytes used in a
// partly filled last page, or 0 if that page is full. For kPerPage + 3 descriptors there are two
// records, the first of kPageBytes and the second of 48 bytes, and 48 is returned.
ULONG CHostPageProgram::WriteChain(PUCHAR chain, ULONGLONG chainBus) const
{
    const ULONG pages = (descriptorCount_ + kPerPage - 1) / kPerPage;
    const ULONG rest = descriptorCount_ % kPerPage;
    for (ULONG page = 0; page < pages && page < pages_.Count(); ++page) {
        const bool last = page + 1 == pages;
        const auto bus = static_cast<ULONGLONG>(PageAt(page).busAddress.QuadPart);
        // Word order matters: low bus address, target, byte count, address of the next record with
        // its flags, high bus address. Bit 0 of the fourth word is set in each record, bit 1 only
        // in the last.
        const ULONG record[5] = {
            static_cast<ULONG>(bus),
            Model().row.descriptorBase,
            last && rest != 0 ? rest * static_cast<ULONG>(sizeof(Descriptor)) : kPageBytes,
            static_cast<ULONG>(chainBus + kChainRecordBytes * (page + 1)) | 1u | (last ? 2u : 0u),
            static_cast<ULONG>(bus >> 32),
        };
        RtlCopyMemory(chain + kChainRecordBytes * page, record, sizeof record);
    }
    return rest * static_cast<ULONG>(sizeof(Descriptor));
}

// ---------------------------------------------------------------- the builder

CDescriptorListBuilder::CDescriptorListBuilder(
    CFx2gBoardDevice* board, const ProgramRequest& request, CFx2gProgram* program)
    : board_(board)
    , request_(request)
    , program_(program)
    , hostPages_(program->HostPages() ? static_cast<CHostPageProgram*>(program) : nullptr)
    , planeChunk_(request.planeCount > 1 && board->GetPlaneChunk() > 0
              ? static_cast<ULONGLONG>(board->GetPlaneChunk())
              : ~0ULL)
    , descriptorMaximum_(board->GetDescriptorMaximum())
    , contiguousPath_(board->UseContiguousPath())
    , scratchBus_(board->ScratchBus())
    , descriptorBase_(Model().row.descriptorBase)
    , limit_(KindBDescriptorLimit() + 1ULL)
{
}

// Only references that Build did not pass on are left here: after a good build the entries are
// null, after a failed one they are released.
CDescriptorListBuilder::~CDescriptorListBuilder()
{
    for (CDmaPageList*& buffer : buffers_) {
        if (buffer != nullptr)
            buffer->Release();
        buffer = nullptr;
    }
}

// The later subtractions rely on this check: source lines less skipped and stored lines must not
// go below zero. A source of 480 lines with 470 skipped and 20 stored is refused, since 490 is
// more than 480.
bool CDescriptorListBuilder::RegionFits(const ProgramRegion& region, ULONG planes)
{
    // In 64 bits: lines or bytes skipped beyond the source would otherwise wrap into a
    // discard of nearly 4 GiB.
    if (static_cast<ULONGLONG>(region.skipLines) + region.storeLines > region.sourceLines)
        return false;
    for (ULONG plane = 0; plane < planes; ++plane)
        if (static_cast<ULONGLONG>(region.skipBytes[plane]) + region.storeBytes[plane]
            > region.sourceBytes[plane])
            return false;
    return true;
}

// Checks the request and takes the buffer references before any descriptor is counted or written.
// It must run before BoundedWithin and Walk, which use buffers_ and the page hints.
bool CDescriptorListBuilder::Prepare()
{
    if (request_.regionCount > ProgramRequest::kMaxRegions || request_.planeCount == 0
        || request_.planeCount > CFx2gProgram::kPlanes)
        return false;
    for (ULONG region = 0; region < request_.regionCount; ++region)
        if (!RegionFits(request_.regions[region], request_.planeCount))
            return false;
    // With surface -1 nothing is stored, so no buffer is looked up and the entries stay null.
    if (request_.surface != -1) {
        for (ULONG plane = 0; plane < request_.planeCount; ++plane) {
            // The reference is held in buffers_ from here on, so a failure at a later plane needs
            // no undoing: the destructor releases it.
            CTableObject* object = board_->DmaBuffers().Reference(request_.bufferIndex[plane]);
            if (object == nullptr)
                return false;
            // Both kinds of DMA buffer keep a page list.
            buffers_[plane] = static_cast<CDmaPageList*>(object);
            // Pages that one line of the destination spans, rounded up: a pitch of 5000 bytes
            // gives 2. Store passes the hint on as the window of its range lookup; a single region
            // uses 1.
            const ULONG pitchPages = (request_.pitch[plane] + 4095) / 4096;
            pageHint_[plane] = request_.regionCount == 1 || pitchPages == 0 ? 1 : pitchPages;
        }
    }
    // A line size is only given for a program with one region, as the sum over its planes. With
    // several regions it stays 0.
    ULONG lineBytes = 0;
    if (request_.regionCount == 1)
        for (ULONG plane = 0; plane < request_.planeCount; ++plane)
            lineBytes += request_.regions[0].storeBytes[plane];
    program_->SetLineBytes(lineBytes);
    return true;
}

// Fills the program by one walk or two. The same Walk first counts and then writes, so both passes
// cut the request alike and the reservation matches what is taken. On failure the caller must
// throw the program away, as it may be partly written.
bool CDescriptorListBuilder::Build()
{
    if (!Prepare())
        return false;
    // Only kind B may skip the count: kind A has to reserve its table entries before it can take
    // an index.
    if (hostPages_ != nullptr && BoundedWithin(hostPages_->DescriptorLimit())) {
        // Kind B writes into pages of its own, had as they fill: a list known to fit
        // needs no counting walk first.
        counting_ = false;
        if (!Walk())
            return false;
    } else {
        counting_ = true;
        counted_ = 0;
        if (!Walk() || counted_ > limit_)
            return false;
        if (!program_->Reserve(counted_))
            return false;
        counting_ = false;
        if (!Walk())
            return false;
    }
    for (ULONG plane = 0; plane < request_.planeCount; ++plane)
        if (buffers_[plane] != nullptr) {
            // The reference moves to the program. Clearing the entry afterwards keeps the
            // builder's destructor from releasing it a second time.
            program_->SetBuffer(plane, buffers_[plane]);
            buffers_[plane] = nullptr;
        }
    return true;
}

// True when whole lines are stored and each line is exactly one pitch long, so that consecutive
// lines touch in the buffer. The stored lines can then go out as one run, and a descriptor may
// cross a line end.
bool CDescriptorListBuilder::Contiguous() const
{
    const ProgramRegion& first = request_.regions[0];
    return contiguousPath_ && request_.planeCount == 1 && request_.regionCount == 1
        && first.sourceBytes[0] == first.storeBytes[0] && first.storeBytes[0] == request_.pitch[0]
        && request_.bottomUp == 0 && request_.lineOrder == 0;
}

// Works out an upper bound of the descriptors without looking up a single address. True means the
// list fits; false only means that this was not shown, and Build then falls back to the counting
// walk.
bool CDescriptorListBuilder::BoundedWithin(ULONGLONG limit) const
{
    // These cases are cut differently from the estimate below. A descriptor maximum of 0 must stop
    // here also because stores divides by it.
    if (request_.surface == -1 || request_.lineOrder == 1 || descriptorMaximum_ == 0 || Contiguous())
        return false;
    const ULONG planes = request_.planeCount;
    for (ULONG plane = 0; plane < planes; ++plane)
        if (buffers_[plane] == nullptr || !buffers_[plane]->PageBounded())
            return false;
    auto discards = [](ULONGLONG bytes) { return (bytes + kDiscardPiece - 1) / kDiscardPiece; };
    // Pieces of a store: one per mapped piece it meets, each cut at the maximum.
    const ULONGLONG maximum = descriptorMaximum_;
    // 8192 bytes that start inside a page touch at most three pages: 8191 / 4096 + 2 = 3. A
    // maximum of 4096 adds 2 more for cuts, giving a bound of 5.
    auto stores
        = [maximum](ULONGLONG bytes) { return bytes == 0 ? 0 : (bytes - 1) / 4096 + 2 + bytes / maximum; };
    ULONGLONG total = 0;
    for (ULONG index = 0; index < request_.regionCount; ++index) {
        const ProgramRegion& region = request_.regions[index];
        ULONGLONG lineBytes = 0;
        for (ULONG plane = 0; plane < planes; ++plane)
            lineBytes += region.sourceBytes[plane];
        const ULONGLONG after
            = static_cast<ULONGLONG>(region.sourceLines) - region.skipLines - region.storeLines;
        total += discards(static_cast<ULONGLONG>(region.skipLines) * lineBytes) + discards(after * lineBytes);
        if (total > limit)
            return false;
        // BuildRegion yields nothing for such lines either. It also keeps storeLines from being
        // zero in the division below.
        if (region.sourceBytes[0] == 0 || region.storeLines == 0)
            continue;
        // One line as BuildRegion cuts it; every line is cut alike.
        ULONGLONG perLine = 0;
        ULONGLONG remaining[4] = {};
        ULONGLONG skip[4] = {};
        ULONGLONG store[4] = {};
        ULONGLONG stored[4] = {};
        for (ULONG plane = 0; plane < planes; ++plane) {
            remaining[plane] = region.sourceBytes[plane];
            skip[plane] = region.skipBytes[plane];
            store[plane] = region.storeBytes[plane];
        }
        // Follows the same chunk, skip and store steps as BuildRegion; a change to one must be
        // made in the other, or the bound no longer holds. The test on perLine stops early once
        // one line alone is over the limit.
        while (remaining[0] > 0 && perLine <= limit) {
            for (ULONG plane = 0; plane < planes; ++plane) {
                const ULONGLONG chunk = remaining[plane] < planeChunk_ ? remaining[plane] : planeChunk_;
                const ULONGLONG s = skip[plane] < chunk ? skip[plane] : chunk;
                const ULONGLONG t = store[plane] < chunk - s ? store[plane] : chunk - s;
                perLine += discards(s) + stores(t) + discards(chunk - s - t);
                remaining[plane] -= chunk;
                skip[plane] -= s;
                store[plane] -= t;
                stored[plane] += t;
            }
        }
        // Dividing what is left of the limit avoids the overflow that perLine times storeLines
        // could bring. The total never exceeds the limit at this point, so the subtraction cannot
        // wrap.
        if (perLine > (limit - total) / region.storeLines)
            return false;
        total += perLine * region.storeLines;
        // The last destination line is the furthest any store reaches.
        const ULONGLONG lastLine = static_cast<ULONGLONG>(region.destinationLine) + region.storeLines - 1;
        // Reversed or alternating line order only rearranges the same lines, so testing the last
        // line covers them all. A plane that stores nothing has no end to test, and a sum that
        // overflows counts as out of the buffer.
        for (ULONG plane = 0; plane < planes; ++plane) {
            ULONGLONG end = 0;
            if (stored[plane] != 0
                && (__builtin_mul_overflow(lastLine, static_cast<ULONGLONG>(request_.pitch[plane]), &end)
                    || __builtin_add_overflow(end, region.destinationOffset[plane] + stored[plane], &end)
                    || end > buffers_[plane]->Length()))
                return false;
        }
    }
    return true;
}

// Goes through the request once, either counting or writing as counting_ says. It is run again for
// the second pass, so it must depend only on the request and on state reset here.
bool CDescriptorListBuilder::Walk()
{
    // No descriptor is open yet: the first one taken has no predecessor to link from.
    pendingIndex_ = -1;
    firstOfList_ = false;
    const ULONG planes = request_.planeCount;
    if (request_.surface == -1) {
        // The regions are summed before cutting, so pieces run across region ends: two regions of
        // 2048 bytes need one descriptor, not two.
        ULONGLONG total = 0;
        for (ULONG region = 0; region < request_.regionCount; ++region)
            for (ULONG plane = 0; plane < planes; ++plane)
                total += static_cast<ULONGLONG>(request_.regions[region].sourceLines)
                    * request_.regions[region].sourceBytes[plane];
        return Discard(total) && Finish();
    }
    // Two complete lists in one program; BuildField finishes each of them itself.
    if (request_.lineOrder == 1)
        return BuildField(0) && BuildField(1);
    if (Contiguous()) {
        if (!BuildContiguous())
            return false;
    } else {
        ULONGLONG pitches[4] = {};
        const ULONGLONG shift[4] = {};
        for (ULONG plane = 0; plane < planes; ++plane)
            pitches[plane] = request_.pitch[plane];
        for (ULONG region = 0; region < request_.regionCount; ++region)
            if (!BuildRegion(request_.regions[region], pitches, shift))
                return false;
    }
    return Finish();
}

// Opens the next descriptor for the caller to fill in through pending_. The previous one can only
// now get its link, as its successor's index was not known before. While counting, no index is
// taken and pending_ must not be touched.
__attribute__((always_inline)) inline bool CDescriptorListBuilder::NextDescriptor()
{
    if (counting_) {
        // A list the model could never hold is refused without walking it further.
        return ++counted_ <= limit_;
    }
    // The short way for kind B within a list. The first descriptor of a list and all of kind A go
    // through TakeNext.
    if (hostPages_ != nullptr && pendingIndex_ >= 0 && !firstOfList_) {
        // Kind B hands its indexes out in order: the new descriptor follows the
        // pending one in its page, unless that one ended the page.
        const LONG index = hostPages_->CHostPageProgram::TakeDescriptorIndex();
        if (index < 0)
            return false;
        pending_->link
            = (descriptorBase_ + static_cast<ULONG>(sizeof(Descriptor)) * static_cast<ULONG>(index))
            | Descriptor::kLinkValid;
        // Index kPerPage + 1 gives remainder 0 and so begins a new page, whose address has to be
        // looked up. Otherwise the next slot directly follows in memory.
        if ((index - 1) % CHostPageProgram::kPerPage == 0)
            return NextPage(index);
        ++pending_;
        *pending_ = {};
        pendingIndex_ = index;
        return true;
    }
    return TakeNext();
}

bool CDescriptorListBuilder::NextPage(LONG index)
{
    pending_ = hostPages_->SlotOf(index);
    if (pending_ == nullptr) {
        // Puts pending_ back on the builder's own descriptor, so that it never stays null after a
        // failed page.
        pending_ = &own_;
        pendingIndex_ = -1;
        return false;
    }
    *pending_ = {};
    pendingIndex_ = index;
    return true;
}

bool CDescriptorListBuilder::TakeNext()
{
    const LONG index = hostPages_ != nullptr ? hostPages_->CHostPageProgram::TakeDescriptorIndex()
                                             : program_->TakeDescriptorIndex();
    if (index < 0)
        return false;
    // The first index taken for the second list becomes that list's start. Finish has cleared
    // pendingIndex_ by then, so the first list is not linked into the second.
    if (firstOfList_) {
        program_->SetSecondIndex(index);
        firstOfList_ = false;
    }
    if (pendingIndex_ >= 0) {
        pending_->link
            = (descriptorBase_ + static_cast<ULONG>(sizeof(Descriptor)) * static_cast<ULONG>(index))
            | Descriptor::kLinkValid;
        // Kind A sends a descriptor to the board only once its link is set, then reuses the same
        // local copy for the next. Each one is therefore written once and complete.
        if (hostPages_ == nullptr && !program_->WriteDescriptor(*pending_, pendingIndex_))
            return false;
    }
    // Kind B fills its descriptors in place, in its own pages.
    if (hostPages_ != nullptr)
        return NextPage(index);
    *pending_ = {};
    pendingIndex_ = index;
    return true;
}

// Closes the open list. An empty list or a counting walk has nothing open and succeeds without a
// write.
bool CDescriptorListBuilder::Finish()
{
    if (counting_ || pendingIndex_ < 0)
        return true;
    pending_->link = descriptorBase_ + Descriptor::kLastLink;
    // The last descriptor loses its discard flag even if it came from Discard; its length and the
    // scratch address stay. For kind A the last flag also makes WriteDescriptor wait.
    pending_->control = (pending_->control & ~Descriptor::kDiscard) | Descriptor::kLast;
    const bool written = hostPages_ != nullptr || program_->WriteDescriptor(*pending_, pendingIndex_);
    // A list that follows must start without a predecessor.
    pendingIndex_ = -1;
    return written;
}

bool CDescriptorListBuilder::Discard(ULONGLONG bytes)
{
    if (bytes == 0)
        return true;
    if (counting_) {
        // Counted by division instead of by loop, with the same result as the pieces cut below:
        // 10000 bytes add 3.
        counted_ += (bytes + kDiscardPiece - 1) / kDiscardPiece;
        return counted_ <= limit_;
    }
    while (bytes > 0) {
        const auto piece = static_cast<ULONG>(bytes < kDiscardPiece ? bytes : kDiscardPiece);
        if (!NextDescriptor())
            return false;
        // Each piece starts at the beginning of the scratch memory again; the address does not
        // advance.
        pending_->addressHigh = static_cast<ULONG>(scratchBus_ >> 32);
        pending_->addressLow = static_cast<ULONG>(scratchBus_);
        pending_->control = piece | Descriptor::kDiscard;
        bytes -= piece;
    }
    return true;
}

// Cuts one run of bytes into descriptors, one per physically contiguous piece and none above
// maximum. The offset is checked against the buffer length before it is subtracted, so the second
// test cannot wrap.
__attribute__((always_inline)) inline bool CDescriptorListBuilder::Store(
    ULONGLONG bytes, ULONG plane, ULONGLONG offset, ULONG maximum)
{
    if (bytes == 0)
        return true;
    CDmaPageList* buffer = buffers_[plane];
    // A destination outside the plane's buffer is refused whole, before any write.
    if (buffer == nullptr || offset > buffer->Length() || bytes > buffer->Length() - offset)
        return false;
    const bool backward = request_.bottomUp != 0;
    const ULONG window = pageHint_[plane];
    // Added once at the end; a build that fails is thrown away whole.
    ULONG data = 0;
    while (bytes > 0) {
        // A range lookup near the buffer's cursor: the pieces of a line follow each other.
        ULONGLONG address = 0;
        ULONG length = 0;
        // The quick lookup is tried first; only when it fails is the full one asked, with the
        // direction and page window. A zero length is taken as failure, since the loop would
        // otherwise not advance.
        if (!buffer->RangeNearCursor(static_cast<ULONG>(offset), &address, &length)
            && (!buffer->GetPhysicalRange(static_cast<ULONG>(offset), &address, &length, backward, window)
                || length == 0))
            return false;
        // The smallest of three limits wins. With 4096 bytes mapped, 3000 left and a maximum of
        // 2048, this round takes 2048 and the next one 952.
        ULONGLONG piece = length;
        if (piece > bytes)
            piece = bytes;
        if (piece > maximum)
            piece = maximum;
        if (!NextDescriptor())
            return false;
        if (!counting_) {
            pending_->addressHigh = static_cast<ULONG>(address >> 32);
            pending_->addressLow = static_cast<ULONG>(address);
            pending_->control = static_cast<ULONG>(piece);
            data += static_cast<ULONG>(piece);
        }
        offset += piece;
        bytes -= piece;
    }
    // Stays 0 in the counting walk, so the bytes are not added twice when the writing walk
    // follows.
    program_->AddDataBytes(data);
    return true;
}

// Emits one chunk in source order: skipped bytes, stored bytes, then the rest. Skip and store
// together must not exceed chunk, which the callers ensure by cutting both to it.
__attribute__((always_inline)) inline bool CDescriptorListBuilder::BuildLine(
    ULONG plane, ULONGLONG skip, ULONGLONG store, ULONGLONG chunk, ULONGLONG offset)
{
    // Most lines skip nothing: no call for an empty discard.
    return (skip == 0 || Discard(skip)) && Store(store, plane, offset, descriptorMaximum_)
        && (chunk - skip - store == 0 || Discard(chunk - skip - store));
}

// Consumes the region's source in order: the skipped lines, the stored lines, then the lines after
// them. Each source byte must be covered by a store or a discard, or all later data would land in
// the wrong place.
bool CDescriptorListBuilder::BuildRegion(
    const ProgramRegion& region, const ULONGLONG* pitches, const ULONGLONG* shift)
{
    const ULONG planes = request_.planeCount;
    ULONGLONG lineBytes = 0;
    for (ULONG plane = 0; plane < planes; ++plane)
        lineBytes += region.sourceBytes[plane];
    if (!Discard(static_cast<ULONGLONG>(region.skipLines) * lineBytes))
        return false;
    if (planes == 1 && region.sourceBytes[0] != 0) {
        // One plane, not cut in chunks: the line's one skip, store and discard.
        const ULONGLONG chunk = region.sourceBytes[0];
        const ULONGLONG s = region.skipBytes[0] < chunk ? region.skipBytes[0] : chunk;
        const ULONGLONG t = region.storeBytes[0] < chunk - s ? region.storeBytes[0] : chunk - s;
        const ULONGLONG base = region.destinationOffset[0] + shift[0];
        const ULONGLONG pitch = pitches[0];
        const ULONG lines = region.storeLines;
        const bool alternate = request_.lineOrder == 2;
        const bool bottomUp = request_.bottomUp != 0;
        // The source line always advances by one; only its destination changes. For 6 lines,
        // alternating order gives destinations 0, 5, 1, 4, 2, 3, and bottom-up then turns these
        // into 5, 0, 4, 1, 3, 2.
        for (ULONG line = 0; line < lines; ++line) {
            ULONGLONG destinationLine = line;
            if (alternate)
                destinationLine = line % 2 == 0 ? line / 2 : lines - line / 2 - 1;
            if (bottomUp)
                destinationLine = lines - destinationLine - 1;
            if (!BuildLine(0, s, t, chunk, (region.destinationLine + destinationLine) * pitch + base))
                return false;
        }
        const ULONGLONG after
            = static_cast<ULONGLONG>(region.sourceLines) - region.skipLines - region.storeLines;
        return Discard(after * lineBytes);
    }
    // Without bytes in plane 0 a line yields nothing: the lines need no walk.
    for (ULONG line = 0; region.sourceBytes[0] != 0 && line < region.storeLines; ++line) {
        ULONGLONG destinationLine = line;
        if (request_.lineOrder == 2)
            destinationLine = line % 2 == 0 ? line / 2 : region.storeLines - line / 2 - 1;
        if (request_.bottomUp != 0)
            destinationLine = region.storeLines - destinationLine - 1;
        ULONGLONG remaining[4] = {};
        ULONGLONG skip[4] = {};
        ULONGLONG store[4] = {};
        ULONGLONG destination[4] = {};
        for (ULONG plane = 0; plane < planes; ++plane) {
            remaining[plane] = region.sourceBytes[plane];
            skip[plane] = region.skipBytes[plane];
            store[plane] = region.storeBytes[plane];
            destination[plane] = (region.destinationLine + destinationLine) * pitches[plane]
                + region.destinationOffset[plane] + shift[plane];
        }
        // Planes take turns, one chunk each per round, until plane 0 is used up; its bytes alone
        // decide the number of rounds.
        while (remaining[0] > 0) {
            for (ULONG plane = 0; plane < planes; ++plane) {
                const ULONGLONG chunk = remaining[plane] < planeChunk_ ? remaining[plane] : planeChunk_;
                // The skip is used up before any byte is stored, across rounds if need be. With
                // chunks of 1024, a line of 2048, skip 1500 and store 400, round one discards
                // 1024; round two skips 476, stores 400 and discards 148.
                const ULONGLONG s = skip[plane] < chunk ? skip[plane] : chunk;
                const ULONGLONG t = store[plane] < chunk - s ? store[plane] : chunk - s;
                if (!BuildLine(plane, s, t, chunk, destination[plane]))
                    return false;
                remaining[plane] -= chunk;
                skip[plane] -= s;
                store[plane] -= t;
                // Moves on by the stored bytes only, as skipped ones take no room in the
                // destination.
                destination[plane] += t;
            }
        }
    }
    const ULONGLONG after = static_cast<ULONGLONG>(region.sourceLines) - region.skipLines - region.storeLines;
    return Discard(after * lineBytes);
}

bool CDescriptorListBuilder::BuildField(ULONG parity)
{
    ULONGLONG pitches[4] = {};
    ULONGLONG own[4] = {};
    ULONGLONG other[4] = {};
    for (ULONG plane = 0; plane < request_.planeCount; ++plane) {
        pitches[plane] = 2ULL * request_.pitch[plane];
        (parity == 1 ? own : other)[plane] = request_.pitch[plane];
    }
    // Makes TakeNext record where the second list starts. The counting walk takes no index, so it
    // leaves the flag off.
    firstOfList_ = parity == 1 && !counting_;
    // Each list is a whole frame: the field it starts with goes to the lines of its
    // parity, the next field to the others.
    for (ULONG index = 0; index < request_.regionCount; ++index) {
        // A copy, because the request must stay whole for the other list and the second walk.
        // Halves round down, and skipped plus stored lines still fit in the halved source.
        ProgramRegion half = request_.regions[index];
        half.sourceLines /= 2;
        half.storeLines /= 2;
        half.skipLines /= 2;
        half.destinationLine /= 2;
        if (!BuildRegion(half, pitches, own) || !BuildRegion(half, pitches, other))
            return false;
    }
    return Finish();
}

// One store covers all the kept lines, so pieces follow the physical layout and the maximum
// instead of the line ends, which takes fewer descriptors.
bool CDescriptorListBuilder::BuildContiguous()
{
    const ProgramRegion& region = request_.regions[0];
    const ULONGLONG line = region.sourceBytes[0];
    return Discard(region.skipLines * line)
        && Store(static_cast<ULONGLONG>(region.storeLines) * region.storeBytes[0], 0,
            static_cast<ULONGLONG>(request_.pitch[0]) * region.destinationLine, descriptorMaximum_)
        && Discard(
            (static_cast<ULONGLONG>(region.sourceLines) - region.skipLines - region.storeLines) * line);
}

// ---------------------------------------------------------------- the requests

void CFx2gBoardDevice::ReleaseOwnerTables(ULONG owner)
{
    programs_.RemoveOwned(owner);
}

bool CFx2gBoardDevice::TakeWarmPage(PVOID* virtualAddress, PHYSICAL_ADDRESS* busAddress)
{
    return warmPages_.Take(virtualAddress, busAddress);
}

// True means the board now owns the page. On false it stays with the caller, and the program's
// destructor frees it.
bool CFx2gBoardDevice::KeepWarmPage(PVOID virtualAddress, PHYSICAL_ADDRESS busAddress)
{
    return warmPages_.Keep(virtualAddress, busAddress);
}

void CFx2gBoardDevice::FreeWarmPages()
{
    warmPages_.Close(DmaAdapter());
}

// Adds the program to the table first and builds it second, so a failed build has to take it out
// again. The index goes to the caller only after the build succeeded.
NTSTATUS IoctlBuildDmaProgram(
    fw::CBoardDevice* base, PVOID* owner, PVOID in, ULONG inLength, PVOID out, ULONG outLength, IoctlIrp&)
{
    auto* board = static_cast<CFx2gBoardDevice*>(base);
    if (inLength < kProgramRequestMinimum || outLength < sizeof(ProgramIndex))
        return STATUS_UNSUCCESSFUL;
    ULONG planes;
    // The plane count is read on its own first because the length required depends on it. Each
    // plane after the first needs one more ULONG: three planes need 8 bytes above the minimum.
    RtlCopyMemory(&planes, static_cast<PUCHAR>(in) + offsetof(ProgramRequest, planeCount), sizeof planes);
    if (planes == 0 || planes > CFx2gProgram::kPlanes
        || inLength < kProgramRequestMinimum + sizeof(ULONG) * (planes - 1))
        return STATUS_UNSUCCESSFUL;
    auto* request = static_cast<ProgramRequest*>(AllocatePool(sizeof(ProgramRequest), true));
    if (request == nullptr)
        return STATUS_NO_MEMORY;
    // A short request leaves the fields beyond its end at zero, and input beyond the structure is
    // ignored.
    RtlZeroMemory(request, sizeof *request);
    RtlCopyMemory(request, in, inLength < sizeof *request ? inLength : sizeof *request);
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    // The gate is entered as the last condition, so it is held exactly when the body runs and is
    // left once at its end. Held shared, it keeps the kind selection out between reading
    // QueuedStart and adding the program.
    if (request->channel <= 1
        && (request->surface == -1
            || (request->surface >= 0 && request->surface < static_cast<LONG>(kSurfaces)))
        && request->regionCount <= ProgramRequest::kMaxRegions && board->ProgramGate().EnterShared()) {
        const ULONG who = OwnerOf(owner);
        CFx2gProgram* program = board->QueuedStart()
            ? static_cast<CFx2gProgram*>(
                CHostPageProgram::Make(board, who, request->channel, request->surface))
            : CDescriptorRamProgram::Make(board, who, request->channel, request->surface);
        if (program == nullptr) {
            status = STATUS_NO_MEMORY;
        } else {
            program->AddRef(); // the build's own, beside the table's
            const LONG index = board->Programs().Add(program);
            if (index < 0) {
                // The table did not take the program, so the reference meant for it is dropped
                // here; the build's own follows below.
                program->Release();
            } else {
                CDescriptorListBuilder builder(board, *request, program);
                if (builder.Build()) {
                    lumaproto::WriteLayout(out, ProgramIndex { static_cast<ULONG>(index) });
                    status = STATUS_SUCCESS;
                } else {
                    // A list that could not be built leaves nothing behind, its index free.
                    board->Programs().Remove(static_cast<ULONG>(index), program);
                }
            }
            program->Release();
        }
        board->ProgramGate().LeaveShared();
    }
    FreePool(request);
    return status;
}

NTSTATUS IoctlReleaseDmaProgram(
    fw::CBoardDevice* base, PVOID*, PVOID in, ULONG inLength, PVOID, ULONG, IoctlIrp&)
{
    auto* board = static_cast<CFx2gBoardDevice*>(base);
    // The length is tested first, so a short request returns without holding the gate.
    if (inLength < sizeof(ProgramIndex) || !board->ProgramGate().EnterExclusive())
        return STATUS_UNSUCCESSFUL;
    // The slot goes; a channel still listing the program keeps it, its descriptors
    // and buffers until it lets go.
    const bool removed = board->Programs().Remove(lumaproto::ReadLayout<ProgramIndex>(in).index);
    board->ProgramGate().LeaveExclusive();
    return removed ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS IoctlSelectProgramKind(
    fw::CBoardDevice* base, PVOID*, PVOID in, ULONG inLength, PVOID, ULONG, IoctlIrp&)
{
    auto* board = static_cast<CFx2gBoardDevice*>(base);
    if (inLength < sizeof(SelectProgramKindIn))
        return STATUS_UNSUCCESSFUL;
    const auto request = lumaproto::ReadLayout<SelectProgramKindIn>(in);
    // An estimate of one descriptor per 4096 bytes plus the caller's extra. 8294400 bytes give
    // 2025, and 100 extra make 2125; from the limit upwards kind B is chosen.
    const ULONGLONG descriptors = request.bytes / 4096ULL + request.extraDescriptors;
    const bool queued = request.force != 0 || board->DmaMode() || descriptors >= KindBDescriptorLimit();
    // Exclusive, so that no build is choosing its kind meanwhile.
    if (!board->ProgramGate().EnterExclusive())
        return STATUS_UNSUCCESSFUL;
    NTSTATUS status = STATUS_SUCCESS;
    // The kind changes only while the table is empty. With programs present the request succeeds
    // only if it asks for the kind already set, so a caller can repeat it without harm.
    if (board->Programs().Count() == 0)
        board->SetQueuedStart(queued);
    else if (board->QueuedStart() != queued)
        status = STATUS_UNSUCCESSFUL;
    board->ProgramGate().LeaveExclusive();
    return status;
}

} // namespace fx2g
