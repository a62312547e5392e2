// The firmware container on a Q3 board: its entries checked against the board (kinds
// 1, 2 and 4), the FPGA configured from kind 1, a board-memory image from kind 2 and
// the PSoC from kind 4; the requests 0x80E, 0x812 and 0xC09's firmware file.
#include <sysq3/Q3Board.h>

#include <framework/FirmwareFile.h>
#include <framework/Pool.h>
#include <framework/PsocUpdate.h>
#include <framework/Support.h>

using namespace fw;

namespace q3 {

namespace {

constexpr fw::PsocUpdateParameters kPsoc = {
    .control = Q3_REG_CONTROL,
    .run = Q3_PSOC_RUN,
    .program = Q3_PSOC_PROGRAM,
    .idAddress = Q3_LOCAL_BUS_PSOC_ID,
    .startMs = 1000,
};
constexpr LONG kAfterResetMs = 20;

// Assembles a little-endian value byte by byte, so `at` needs no alignment: 78 56 34 12 gives
// 0x12345678. The caller makes sure that four bytes are there.
ULONG U32(const UCHAR* bytes, ULONG at)
{
    ULONG value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | bytes[at + static_cast<ULONG>(i)];
    return value;
}

// A negative due time is relative and counts units of 100 ns, so 20000 microseconds become
// -200000. The thread sleeps, so this must not be called at DISPATCH_LEVEL or above.
void WaitMicroseconds(ULONGLONG microseconds)
{
    LARGE_INTEGER due;
    due.QuadPart = -10LL * static_cast<LONGLONG>(microseconds);
    KeDelayExecutionThread(KernelMode, FALSE, &due);
}

// A kind 2 entry's handshake registers.
struct ImageEntry {
    // Where in board memory the payload goes.
    ULONG address;
    // The sleep before each look at the done register, in microseconds.
    ULONG pollUs;
    // The image reports done when the register at doneWindow and doneOffset, ANDed with doneMask,
    // equals doneValue. A mask and value of 0 are met by the first poll.
    ULONG doneWindow;
    ULONG doneOffset;
    ULONG doneMask;
    ULONG doneValue;
    // Writing startValue to this register starts the image once it is in memory.
    ULONG startWindow;
    ULONG startOffset;
    ULONG startValue;
};

// `bytes` is the start of the entry, not of its payload, and must reach past the last of these
// fields.
ImageEntry ReadImageEntry(const UCHAR* bytes)
{
    return { U32(bytes, Q3_KPX_IMAGE_ADDRESS), U32(bytes, Q3_KPX_IMAGE_POLL_US),
        U32(bytes, Q3_KPX_IMAGE_DONE_WINDOW), U32(bytes, Q3_KPX_IMAGE_DONE_OFFSET),
        U32(bytes, Q3_KPX_IMAGE_DONE_MASK), U32(bytes, Q3_KPX_IMAGE_DONE_VALUE),
        U32(bytes, Q3_KPX_IMAGE_START_WINDOW), U32(bytes, Q3_KPX_IMAGE_START_OFFSET),
        U32(bytes, Q3_KPX_IMAGE_START_VALUE) };
}

// The window number comes from the firmware file, so it is compared with the count before it
// indexes the array; the order of the tests matters. The offset must be a multiple of 4 because
// the registers are accessed as whole ULONGs.
bool RegisterInside(const BoardWindows& windows, ULONG window, ULONG offset)
{
    return window < kBoardWindowCount && windows.window[window].mapped && offset % 4 == 0
        && windows.window[window].Holds(offset, 4);
}

// The container's view of the board: its ids, variant and windows, the family's check
// of its entries, and each entry handed to the board.
class KpxWalk : public CKpxBoard {
public:
    // Keeps a reference only. LoadFirmware creates the walk on its stack for one pass over the
    // image, so the board outlives it.
    explicit KpxWalk(CQ3Board& board)
        : board_(board)
    {
    }
    ULONG KpxPciIds() const override { return board_.Resources()->Ids(); }
    ULONG KpxSubsystemIds() const override { return board_.Resources()->SubsystemIds(); }
    ULONG KpxVariant() const override { return board_.BoardVariant(); }
    // An unknown or unmapped window reports length 0, so no register can fit inside it.
    ULONGLONG KpxWindowLength(ULONG window) const override
    {
        if (window >= kBoardWindowCount || !board_.Windows()->window[window].mapped)
            return 0;
        return board_.Windows()->window[window].length;
    }
    void KpxResetBoard() override { board_.PrepareFirmwareLoad(); }
    bool KpxEntryFits(const KpxEntry& entry, const UCHAR* bytes) const override
    {
        const BoardWindows& windows = *board_.Windows();
        switch (entry.kind) {
        case kKpxKindFpga:
            // This family's done register is the bridge's, whatever the window field says.
            return RegisterInside(windows, Q3_WINDOW_BRIDGE, entry.doneOffset)
                && windows.window[Q3_WINDOW_REGISTERS].Holds(entry.configRegister, 4);
        case Q3_KPX_KIND_IMAGE: {
            if (entry.payloadSize % 8 != 0) {
                DbgPrint("%sinvalid .rqb file size\n", Model().messagePrefix);
                return false;
            }
            const ImageEntry image = ReadImageEntry(bytes);
            // The end address is computed in 64 bits. Address 0xFFFFFFF8 with 8 bytes ends exactly
            // at 0x100000000 and passes; with 16 bytes it is refused, where a 32-bit sum would
            // have wrapped to 8 and passed.
            return RegisterInside(windows, image.doneWindow, image.doneOffset)
                && RegisterInside(windows, image.startWindow, image.startOffset)
                && static_cast<ULONGLONG>(image.address) + entry.payloadSize <= 0x100000000ull;
        }
        case kKpxKindPsoc:
            return true;
        default:
            return false;
        }
    }
    bool ApplyKpxEntry(const KpxEntry& entry) override
    {
        // The handshake fields lie in the entry ahead of its payload, so the pointer is moved back
        // to the entry's start. The board's own ApplyKpxEntry has no case for this kind and would
        // return false.
        if (entry.kind == Q3_KPX_KIND_IMAGE)
            return board_.LoadBoardMemoryImage(entry, entry.payload - kKpxPayloadAt);
        return board_.ApplyKpxEntry(entry);
    }

private:
    CQ3Board& board_;
};

} // namespace

// Offset 0x3C of PCI configuration space holds the interrupt line. It is saved around
// StartFpgaConfig because the bridge reset can lose it. Events recorded before the reset belong to
// the old configuration and are discarded.
void CQ3Board::PrepareFirmwareLoad()
{
    UCHAR line = 0;
    AccessPciConfig(resources_.lowerDevice, IRP_MN_READ_CONFIG, 0x3C, &line, 1);
    bridge_.StartFpgaConfig();
    AccessPciConfig(resources_.lowerDevice, IRP_MN_WRITE_CONFIG, 0x3C, &line, 1);
    for (LONG volatile& word : channelEvents)
        InterlockedExchange(&word, 0);
    for (LONG volatile& word : dmaDone)
        InterlockedExchange(&word, 0);
}

bool CQ3Board::ApplyKpxEntry(const KpxEntry& entry)
{
    switch (entry.kind) {
    case kKpxKindFpga:
        return ConfigureFpga(entry);
    case kKpxKindPsoc:
        return ProgramPsoc(entry);
    default:
        return false;
    }
}

// Works in stages, each relying on the one before: bytes in, done register checked, bridge DMA set
// up, board reset, local bus tested, then the DMA engines. It needs a started board, because
// TestDmaEngines sends descriptors through the transfer engines.
bool CQ3Board::ConfigureFpga(const KpxEntry& entry)
{
    const BoardWindow& registers = windows_.window[Q3_WINDOW_REGISTERS];
    for (ULONG i = 0; i < entry.payloadSize; ++i)
        bridge_.WriteConfigByte(entry.payload[i], entry.configRegister, &registers);
    bridge_.EndFpgaConfig(entry.waitMicroseconds);
    // The container's check kept the done register inside the bridge's window.
    const ULONG done = READ_REGISTER_ULONG(windows_.window[Q3_WINDOW_BRIDGE].Register(entry.doneOffset));
    if ((done & entry.doneMask) != entry.doneValue) {
        DbgPrint("%sFPGA not configured\n", Model().messagePrefix);
        return false;
    }
    bridge_.SetDma1OnDemand(true, false);
    bridge_.SetDmaThresholds(
        Q3_DMA_THRESHOLDS[0], Q3_DMA_THRESHOLDS[1], Q3_DMA_THRESHOLDS[2], Q3_DMA_THRESHOLDS[3]);
    ResetBoard();
    // Gives the board 20 ms after the reset before the first register test.
    WaitMicroseconds(1000ull * kAfterResetMs);
    if (!TestLocalBus()) {
        DbgPrint("%sLB error\n", Model().messagePrefix);
        return false;
    }
    WriteRegister(static_cast<ULONG>(Q3_REG_INT_STATUS), Q3_CONTROL_HALT);
    WriteRegister(static_cast<ULONG>(Q3_REG_INT_STATUS), Q3_CONTROL_RUN);
    if (!TestDmaEngines())
        return false;
    ResetEngines();
    return true;
}

bool CQ3Board::LoadBoardMemoryImage(const KpxEntry& entry, const UCHAR* entryBytes)
{
    // KpxEntryFits makes the same test; repeating it here also covers a direct caller. A multiple
    // of 8 also keeps the payload in whole ULONGs.
    if (entry.payloadSize % 8 != 0) {
        DbgPrint("%sinvalid .rqb file size\n", Model().messagePrefix);
        return false;
    }
    const ImageEntry image = ReadImageEntry(entryBytes);
    // The transfer engines take whole words: a payload off a word boundary is copied.
    const ULONG* words = reinterpret_cast<const ULONG*>(entry.payload);
    PVOID copy = nullptr;
    if (reinterpret_cast<ULONG_PTR>(entry.payload) % alignof(ULONG) != 0 && entry.payloadSize != 0) {
        copy = AllocatePool(entry.payloadSize, true);
        if (copy == nullptr)
            return false;
        RtlCopyMemory(copy, entry.payload, entry.payloadSize);
        words = static_cast<const ULONG*>(copy);
    }
    // An empty payload skips the write and goes straight to the start handshake. Otherwise the
    // image goes to engine 0 alone.
    const NTSTATUS written = entry.payloadSize == 0
        ? STATUS_SUCCESS
        : WriteBoardMemory(words, image.address, entry.payloadSize, 0);
    // The copy can go at once: WriteBoardMemory waits for its last chunk, and chunks it does not
    // wait for are copied when queued. When the payload was aligned, the pointer is null here.
    FreePool(copy);
    if (!NT_SUCCESS(written))
        return false;

    // Both window numbers come from the entry and are used unchecked here, so this relies on
    // KpxEntryFits having accepted the entry first.
    WRITE_REGISTER_ULONG(windows_.window[image.startWindow].Register(image.startOffset), image.startValue);
    KeMemoryBarrier();
    // Sleeps before each read, so a failing image takes at least Q3_KPX_IMAGE_POLLS times pollUs.
    // LoadFirmware's callers hold the device lock all that time.
    for (ULONG poll = 0; poll < Q3_KPX_IMAGE_POLLS; ++poll) {
        WaitMicroseconds(image.pollUs);
        const ULONG done = READ_REGISTER_ULONG(windows_.window[image.doneWindow].Register(image.doneOffset));
        if ((done & image.doneMask) == image.doneValue) {
            WriteRegister(static_cast<ULONG>(Q3_REG_INT_STATUS), Q3_CONTROL_IMAGE_DONE);
            WriteRegister(static_cast<ULONG>(Q3_REG_INT_STATUS), Q3_CONTROL_RUN);
            return true;
        }
    }
    WriteRegister(static_cast<ULONG>(Q3_REG_INT_STATUS), Q3_CONTROL_HALT);
    WriteRegister(static_cast<ULONG>(Q3_REG_INT_STATUS), Q3_CONTROL_IMAGE_FAILED);
    return false;
}

bool CQ3Board::ProgramPsoc(const KpxEntry& entry)
{
    return fw::UpdatePsoc(kPsoc, windows_.window[Q3_WINDOW_REGISTERS], mailbox_, entry);
}

// The caller holds the device lock, which guards the kept image, the variant and the flag. The
// image stays kept after a failure as well as after a success.
bool CQ3Board::LoadFirmware()
{
    // A load that fails halfway leaves the FPGA blank or half made: the board is not
    // configured from its start on.
    fpgaConfigured_ = false;
    if (keptImage_ == nullptr)
        return false;
    KpxWalk walk(*this);
    if (!ApplyKpxImage(walk, keptImage_, keptLength_))
        return false;
    // Reached only once all the board's entries have applied. What LoadEepromImage finds does not
    // change the result of the load.
    LockEeprom();
    LoadEepromImage();
    UnlockEeprom();
    fpgaConfigured_ = true;
    return true;
}

// On a configured board this answers success and ignores the image given. To replace the firmware,
// the flag must first be cleared, as the last close, a power-down or a stop does.
NTSTATUS CQ3Board::ApplyFirmwareImage(PVOID image, ULONG length)
{
    LockDevice();
    NTSTATUS status = STATUS_SUCCESS;
    if (!fpgaConfigured_) {
        status = STATUS_UNSUCCESSFUL;
        // A null or empty image, or a failed allocation, ends in STATUS_UNSUCCESSFUL and leaves
        // the previously kept image and variant in place.
        auto* copy
            = image != nullptr && length != 0 ? static_cast<PUCHAR>(AllocatePool(length, true)) : nullptr;
        if (copy != nullptr) {
            RtlCopyMemory(copy, image, length);
            // KeepImage now owns the copy, so no path here frees it. It stays after the load so
            // that SetBoardVariant can apply it again for another variant.
            KeepImage(copy, length);
            variant_ = 0;
            if (LoadFirmware())
                status = STATUS_SUCCESS;
        }
    }
    UnlockDevice();
    return status;
}

NTSTATUS CQ3Board::SetBoardVariant(PVOID in, ULONG inLength)
{
    LockDevice();
    NTSTATUS status = STATUS_SUCCESS;
    ULONG variant = 0;
    // A missing or short buffer changes nothing and still answers success, as does the variant
    // already set.
    if (in != nullptr && inLength >= sizeof variant) {
        RtlCopyMemory(&variant, in, sizeof variant);
        if (variant != variant_) {
            // Stored before the load, because KpxWalk reads the variant back from the board
            // through BoardVariant().
            variant_ = variant;
            status = LoadFirmware() ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
        }
    }
    UnlockDevice();
    return status;
}

NTSTATUS IoctlSetFirmwareImage(
    fw::CBoardDevice* board, PVOID*, PVOID in, ULONG inLength, PVOID, ULONG, IoctlIrp&)
{
    return static_cast<CQ3Board*>(board)->ApplyFirmwareImage(in, inLength);
}

// A port's initialisation first loads the firmware file the registry names; the port
// itself comes with the COM port devices, so a port of the row answers
// STATUS_NOT_IMPLEMENTED once the firmware is in. A port the row does not have (or an
// index above 3) is refused before anything is read.
NTSTATUS IoctlSerialInit(fw::CBoardDevice* board, PVOID*, PVOID in, ULONG inLength, PVOID, ULONG, IoctlIrp&)
{
    // An input too short to hold a port number selects port 0.
    const ULONG port = inLength >= sizeof(ULONG) ? lumaproto::ReadLayout<ULONG>(in) : 0;
    if (port > 3 || port >= Model().row.comPorts)
        return STATUS_UNSUCCESSFUL;
    const NTSTATUS status = ReadLcaFromFile(board);
    // A failure to load the file is passed on unchanged, so STATUS_NOT_IMPLEMENTED tells the
    // caller that the firmware step succeeded.
    return NT_SUCCESS(status) ? STATUS_NOT_IMPLEMENTED : status;
}

NTSTATUS IoctlSetBoardVariant(
    fw::CBoardDevice* board, PVOID*, PVOID in, ULONG inLength, PVOID, ULONG, IoctlIrp&)
{
    return static_cast<CQ3Board*>(board)->SetBoardVariant(in, inLength);
}

} // namespace q3
