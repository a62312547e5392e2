// The firmware container, FPGA configuration and PSoC update of the board: the entry
// walk, the image kept for the board, and the requests 0x80E and 0x812.
#include <sysferrox2g/BoardDevice.h>

#include <framework/DriverTraits.h>
#include <framework/Kpx.h>
#include <framework/PsocUpdate.h>
#include <framework/Support.h>

using namespace fw;

namespace fx2g {

namespace {

// Turns a firmware container into a configured board. Both requests copy the caller's image, give
// the copy to the board and call LoadFirmwareImage, which walks it through KpxWalk; the walk hands
// each entry back to ApplyKpxEntry, which sends it to the FPGA or the PSoC path. Only after the
// whole walk succeeds are the EEPROM image loaded, the channel records reset and the firmware
// marked applied. The device lock is held from the first check until the kept image has been
// dropped, so the two requests cannot overlap.
constexpr fw::PsocUpdateParameters kPsoc = {
    .control = FX2G_REG_CONTROL,
    .run = FX2G_PSOC_RUN,
    .program = FX2G_PSOC_PROGRAM,
    .idAddress = FX2G_LOCAL_BUS_PSOC_ID,
    .startMs = 1000,
};

const char* Prefix()
{
    return g_driverTraits->firmwarePrefix != nullptr ? g_driverTraits->firmwarePrefix : "";
}

// The container's view of the board: its ids, variant and windows, and each entry
// handed to the board's own ApplyKpxEntry.
class KpxWalk : public CKpxBoard {
public:
    KpxWalk(CFx2gBoardDevice& board, const UCHAR* image)
        : board_(board)
        , image_(image)
    {
    }
    ULONG KpxPciIds() const override { return board_.Resources()->Ids(); }
    ULONG KpxSubsystemIds() const override { return board_.Resources()->SubsystemIds(); }
    ULONG KpxVariant() const override { return board_.BoardVariant(); }
    ULONGLONG KpxWindowLength(ULONG window) const override
    {
        // The index is tested before it is used on the window table; a window outside the table or
        // not mapped counts as having no length.
        if (window >= kBoardWindowCount || !board_.Windows()->window[window].mapped)
            return 0;
        return board_.Windows()->window[window].length;
    }
    void KpxResetBoard() override { board_.ResetBoard(); }
    bool ApplyKpxEntry(const KpxEntry& entry) override
    {
        // The entry goes on as raw bytes, fixed header plus payload, and ApplyKpxEntry parses it
        // again. The offset is relative to the image, so the walk must be built on the same image
        // that is being applied.
        return board_.ApplyKpxEntry(image_ + entry.offset, kKpxPayloadAt + entry.payloadSize);
    }

private:
    CFx2gBoardDevice& board_;
    const UCHAR* image_;
};

void WaitMs(LONG milliseconds)
{
    LARGE_INTEGER due;
    // A negative due time is relative, in units of 100 ns: 20 ms becomes -200,000.
    due.QuadPart = -10'000LL * milliseconds;
    KeDelayExecutionThread(KernelMode, FALSE, &due);
}

} // namespace

bool ConfigureFpga(CFx2gBoardDevice& board, const KpxEntry& entry)
{
    CBusBridge* bridge = board.Bridge();
    const BoardWindows* windows = board.Windows();
    // The payload is streamed in order, one byte at a time, through the entry's configuration
    // register in window 1.
    for (ULONG i = 0; i < entry.payloadSize; ++i)
        bridge->WriteConfigByte(entry.payload[i], entry.configRegister, &windows->window[1]);
    bridge->EndFpgaConfig(entry.waitMicroseconds);
    // The container's check kept the done register inside its window.
    if (bridge->IsFpgaDone()
        && (READ_REGISTER_ULONG(windows->window[entry.doneWindow].Register(entry.doneOffset))
               & entry.doneMask)
            == entry.doneValue) {
        bridge->SetDma1OnDemand(false, true);
        bridge->SetDmaThresholds(16, 112, 64, 16);
        board.WriteRegister(0x0, 0x40000000);
        WaitMs(20);
        board.WriteRegister(0x0, 0x1001);
        // A false return leaves the FPGA not marked as loaded, since SetFpgaLoaded comes last.
        if (!board.AfterFpgaConfigured())
            return false;
        // These are status words A and B, which the interrupt routine also reads and writes back;
        // both are written here before the FPGA counts as loaded.
        for (ULONG reg : { 0x1A000u, 0x19000u }) {
            board.WriteRegister(reg, 0xFFFFFFFE);
            board.WriteRegister(reg, 1);
        }
        board.SetFpgaLoaded(true);
        return true;
    }
    DbgPrint("%sFPGA not configured\n", Prefix());
    return false;
}

bool CFx2gBoardDevice::ApplyKpxEntry(const UCHAR* bytes, ULONG length)
{
    KpxEntry entry {};
    // An entry that cannot be parsed, like one of an unknown kind below, returns false to the
    // walk.
    if (!ReadKpxEntry(bytes, length, &entry))
        return false;
    switch (entry.kind) {
    case kKpxKindFpga:
        return ConfigureFpga(*this, entry);
    case kKpxKindPsoc:
        return fw::UpdatePsoc(kPsoc, Windows()->window[1], mailbox_, entry);
    default:
        return false;
    }
}

bool CFx2gBoardDevice::LoadFirmwareImage()
{
    if (KeptImage() == nullptr)
        return false;
    KpxWalk walk(*this, KeptImage());
    // A failed walk returns before the applied flag is touched, so the flag keeps the value the
    // caller left in it.
    if (!ApplyKpxImage(walk, KeptImage(), KeptLength()))
        return false;
    LockEeprom();
    LoadEepromImage();
    UnlockEeprom();
    ResetChannelRecords();
    SetFirmwareApplied(true);
    return true;
}

bool CFx2gBoardDevice::AfterFpgaConfigured()
{
    // The base board's descriptor fetch set-up comes with the channel engine; until
    // then it does what the model does.
    Bridge()->SetDmaDirection(Model().row.descriptorBase, 0, 1);
    return true;
}

bool CModelBoardDevice::AfterFpgaConfigured()
{
    // Bridge DMA channel 0 points at the model's descriptor memory.
    Bridge()->SetDmaDirection(Model().row.descriptorBase, 0, 1);
    return true;
}

NTSTATUS CFx2gBoardDevice::ApplyFirmwareImage(PVOID image, ULONG length)
{
    LockDevice();
    NTSTATUS status = STATUS_SUCCESS;
    // Once firmware is applied this request succeeds without looking at the image; replacing it
    // takes the variant request.
    if (!FirmwareApplied()) {
        status = STATUS_UNSUCCESSFUL;
        auto* copy
            = image != nullptr && length != 0 ? static_cast<PUCHAR>(AllocatePool(length, true)) : nullptr;
        if (copy != nullptr) {
            RtlCopyMemory(copy, image, length);
            KeepImage(copy, length);
            // The variant must be set before the load, because the walk asks the board for it.
            SetBoardVariant(0);
            if (LoadFirmwareImage())
                status = STATUS_SUCCESS;
            KeepImage(nullptr, 0);
        }
    }
    UnlockDevice();
    return status;
}

NTSTATUS IoctlLoadFirmware(fw::CBoardDevice* board, PVOID*, PVOID in, ULONG inLength, PVOID, ULONG, IoctlIrp&)
{
    return static_cast<CFx2gBoardDevice*>(board)->ApplyFirmwareImage(in, inLength);
}

NTSTATUS IoctlSetBoardVariant(
    fw::CBoardDevice* device, PVOID*, PVOID in, ULONG inLength, PVOID, ULONG, IoctlIrp&)
{
    auto* board = static_cast<CFx2gBoardDevice*>(device);
    board->LockDevice();
    NTSTATUS status = STATUS_SUCCESS;
    ULONG variant = 0;
    // At least one image byte must follow the variant: 4 bytes of input are refused, 5 give an
    // image of length 1. The test also keeps the subtraction below from reaching zero or wrapping.
    if (in == nullptr || inLength <= sizeof variant) {
        status = STATUS_INVALID_PARAMETER;
    } else {
        RtlCopyMemory(&variant, in, sizeof variant);
        // Asking for the variant already in place, with firmware applied, succeeds without a
        // reload.
        if (variant != board->BoardVariant() || !board->FirmwareApplied()) {
            // The image is copied: the kept image is always the board's own block.
            const ULONG length = inLength - sizeof variant;
            auto* copy = static_cast<PUCHAR>(AllocatePool(length, true));
            if (copy == nullptr) {
                status = STATUS_UNSUCCESSFUL;
            } else if (!board->LockSerialPorts()) {
                // The board does not hold the copy yet, so it is freed here; the variant and the
                // applied flag stay as they were.
                FreePool(copy);
                status = STATUS_ACCESS_DENIED;
            } else {
                RtlCopyMemory(copy, static_cast<PUCHAR>(in) + sizeof variant, length);
                board->KeepImage(copy, length);
                // Cleared before the load, so that after a failure a repeated request for the same
                // variant passes the test above and tries again.
                board->SetFirmwareApplied(false);
                board->SetBoardVariant(variant);
                status = board->LoadFirmwareImage() ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
                board->UnlockSerialPorts();
                board->KeepImage(nullptr, 0);
            }
        }
    }
    board->UnlockDevice();
    return status;
}

} // namespace fx2g
