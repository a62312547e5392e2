// DMA programs of the second-generation board: descriptor lists in the board's memory
// (kind A) or in host pages the bridge copies in at each start (kind B), their builder
// and the program requests (0x80B/0xC01, 0xC02, 0xC12).
#pragma once

#include <framework/BoardDevice.h>
#include <framework/ChannelEngine.h>
#include <framework/DescriptorBitmap.h>
#include <framework/DmaBuffer.h>
#include <framework/PageTable.h>

#include <ferrox2g/Ferrox2gRequests.h>

namespace fx2g {

class CFx2gBoardDevice;

// One channel's descriptor slots: the tag of the program holding each index, 0xFFFF
// free. Reservations and releases run under the mutex, so two builds never share an
// index; tags are handed out per program (from 1), so two programs never free each
// other's.
struct ProgramSlots {
    static constexpr USHORT kFree = 0xFFFF;
    USHORT* table = nullptr;
    ULONG capacity = 0;
    ULONG searchStart = 0;
    KMUTEX mutex;
    fw::DescriptorBitmapOf<kFree> tags;
};

// A 16-byte descriptor, held as the words the board reads (little-endian in memory).
struct Descriptor {
    static constexpr ULONG kDiscard = 0x4000000;
    static constexpr ULONG kLast = 0x1000000;
    static constexpr ULONG kLinkValid = 0x8;
    static constexpr ULONG kLastLink = 0xC;
    ULONG addressHigh;
    ULONG addressLow;
    ULONG control;
    ULONG link;
};

class CFx2gProgram : public fw::CDmaProgram {
public:
    static constexpr ULONG kPlanes = 4;
    // Reserves `count` descriptor indexes before any is written; false when they do
    // not fit.
    virtual bool Reserve(ULONGLONG count) = 0;
    // The next reserved index, -1 when none is left.
    virtual LONG TakeDescriptorIndex() = 0;
    virtual bool WriteDescriptor(const Descriptor& descriptor, LONG index) = 0;

    ULONG LineBytes() const override { return lineBytes_; }
    // Kind B: started through the request engine.
    virtual bool HostPages() const { return false; }
    // Drops a reference at any IRQL: the last one, above PASSIVE_LEVEL, is dropped by
    // a work item (the destructors take mutexes and free common buffers).
    void ReleaseAnywhere();
    LONG FirstIndex() const { return firstIndex_; }
    LONG SecondIndex() const { return secondIndex_; }
    ULONG DescriptorCount() const { return descriptorCount_; }
    ULONG DataBytes() const { return dataBytes_; }

    // Builder access.
    void SetLineBytes(ULONG bytes) { lineBytes_ = bytes; }
    void SetSecondIndex(LONG index) { secondIndex_ = index; }
    void AddDataBytes(ULONG bytes) { dataBytes_ += bytes; }
    // Takes a reference to the plane's buffer, held for the program's life.
    void SetBuffer(ULONG plane, fw::CDmaPageList* buffer) { buffers_[plane] = buffer; }

protected:
    CFx2gProgram(CFx2gBoardDevice* board, ULONG owner, ULONG channel, LONG surface);
    ~CFx2gProgram() override;

    CFx2gBoardDevice* board_;
    ULONG descriptorCount_ = 0;
    ULONG dataBytes_ = 0;
    LONG firstIndex_ = -1;
    LONG secondIndex_ = -1;
    ULONG lineBytes_ = 0;
    fw::CDmaPageList* buffers_[kPlanes] = {};

private:
    static VOID ReleaseLater(PVOID context);
    WORK_QUEUE_ITEM releaseItem_ {};
};

// Kind A: descriptors written into the channel's bank through the queued block write.
class CDescriptorRamProgram : public CFx2gProgram {
public:
    static CDescriptorRamProgram* Make(CFx2gBoardDevice* board, ULONG owner, ULONG channel, LONG surface);
    bool Reserve(ULONGLONG count) override;
    LONG TakeDescriptorIndex() override;
    bool WriteDescriptor(const Descriptor& descriptor, LONG index) override;
    USHORT Tag() const { return tag_; }

private:
    CDescriptorRamProgram(CFx2gBoardDevice* board, ULONG owner, ULONG channel, LONG surface, USHORT tag);
    ~CDescriptorRamProgram() override;

    USHORT tag_;
    ULONG descriptorBase_;
    ProgramSlots* slots_;
    LONG reservedFirst_ = -1; // the lowest index holding the tag, -1 none
    ULONG lastIndex_ = 0; // the highest
    ULONG cursor_ = 0; // where the next take searches from
};

// Kind B: descriptors in one-page common buffers, 256 a page, chained for the bridge.
class CHostPageProgram : public CFx2gProgram {
public:
    static constexpr ULONG kPageBytes = 4096;
    static constexpr ULONG kPerPage = kPageBytes / sizeof(Descriptor);
    static constexpr ULONG kPagesPerBlock = 64;
    static constexpr ULONG kChainRecordBytes = 32;
    using Page = fw::CPageTable::Page;

    static CHostPageProgram* Make(CFx2gBoardDevice* board, ULONG owner, ULONG channel, LONG surface);
    bool Reserve(ULONGLONG count) override;
    LONG TakeDescriptorIndex() override
    {
        if (descriptorCount_ >= descriptorLimit_)
            return -1;
        return static_cast<LONG>(++descriptorCount_);
    }
    bool WriteDescriptor(const Descriptor& descriptor, LONG index) override;
    // Where descriptor `index` is stored, its page had when it is the first there;
    // null when the index is not reserved or no page can be had.
    Descriptor* SlotOf(LONG index);
    // One 32-byte record per page into `chain` (bus address `chainBus`); the byte count
    // of the last page, 0 when it is full.
    ULONG WriteChain(PUCHAR chain, ULONGLONG chainBus) const;
    bool HostPages() const override { return true; }
    ULONG PageCount() const { return pages_.Count(); }
    // D + (channel << 28): where the fetch stores the list in the channel's bank.
    ULONG DescriptorBase() const { return descriptorBase_; }
    const Page& PageAt(ULONG page) const { return pages_.At(page); }
    ULONG DescriptorLimit() const { return descriptorLimit_; }

private:
    CHostPageProgram(CFx2gBoardDevice* board, ULONG owner, ULONG channel, LONG surface);
    ~CHostPageProgram() override;
    bool AllocatePage();

    fw::CPageTable pages_;
    ULONG descriptorLimit_;
    ULONG descriptorBase_;
};

// Turns a program request into descriptors. Two passes over one walk: the first counts
// descriptors (64 bits) and checks every destination against its buffer, writing
// nothing; only a request that fits is reserved and written by the second.
class CDescriptorListBuilder {
public:
    CDescriptorListBuilder(CFx2gBoardDevice* board, const ProgramRequest& request, CFx2gProgram* program);
    ~CDescriptorListBuilder();
    CDescriptorListBuilder(const CDescriptorListBuilder&) = delete;
    CDescriptorListBuilder& operator=(const CDescriptorListBuilder&) = delete;

    bool Build();
    // Descriptors the first pass counted.
    ULONGLONG Counted() const { return counted_; }

private:
    bool Prepare();
    bool Walk();
    bool Finish();
    bool Discard(ULONGLONG bytes);
    bool Store(ULONGLONG bytes, ULONG plane, ULONGLONG offset, ULONG maximum);
    bool BuildRegion(const ProgramRegion& region, const ULONGLONG* pitches, const ULONGLONG* shift);
    bool BuildLine(ULONG plane, ULONGLONG skip, ULONGLONG store, ULONGLONG chunk, ULONGLONG offset);
    bool BuildField(ULONG parity);
    bool BuildContiguous();
    bool NextDescriptor();
    // NextDescriptor's general case, and kind B's first descriptor of a page.
    bool TakeNext();
    bool NextPage(LONG index);
    static bool RegionFits(const ProgramRegion& region, ULONG planes);
    // Whether the request takes the contiguous path.
    bool Contiguous() const;
    // True when at most `limit` descriptors come out of the walk and every store lies
    // inside its buffer, told without looking a page up; false also when that
    // cannot be told from the request.
    bool BoundedWithin(ULONGLONG limit) const;

    CFx2gBoardDevice* board_;
    const ProgramRequest& request_;
    CFx2gProgram* program_;
    CHostPageProgram* hostPages_; // the program when it is of kind B
    fw::CDmaPageList* buffers_[4] = {};
    ULONG pageHint_[4] = {};
    ULONGLONG planeChunk_;
    ULONG descriptorMaximum_;
    bool contiguousPath_;
    ULONGLONG scratchBus_;
    ULONG descriptorBase_;
    bool counting_ = true;
    ULONGLONG counted_ = 0;
    ULONGLONG limit_ = 0;
    // The one cursor: the descriptor being filled (kind B: in its page), its index,
    // and whether one is.
    Descriptor own_ {};
    Descriptor* pending_ = &own_;
    LONG pendingIndex_ = -1;
    bool firstOfList_ = false;
};

// The requests.
NTSTATUS IoctlBuildDmaProgram(fw::CBoardDevice*, PVOID*, PVOID, ULONG, PVOID, ULONG, fw::IoctlIrp&);
NTSTATUS IoctlReleaseDmaProgram(fw::CBoardDevice*, PVOID*, PVOID, ULONG, PVOID, ULONG, fw::IoctlIrp&);
NTSTATUS IoctlSelectProgramKind(fw::CBoardDevice*, PVOID*, PVOID, ULONG, PVOID, ULONG, fw::IoctlIrp&);

} // namespace fx2g
