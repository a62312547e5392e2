// The requests that reach a board's windows and PCI identity directly: register blocks
// of the board windows, the PCI location and ids, the board status word.
#include <framework/BoardDevice.h>

namespace fw {

namespace {

// Register blocks reach window 1 below 0x40000 and window 2 from 0x40000000.
constexpr ULONGLONG kWindow1Span = 0x40000;
constexpr ULONGLONG kWindow2Base = 0x40000000;
constexpr ULONGLONG kWindow2Span = 0x40000;

// The first register of a block of `bytes` at `offset`, or null when the block is not
// wholly inside a mapped window. Sums in 64 bits: an offset near 4 GiB never wraps
// into a small one.
volatile ULONG* BlockTarget(CBoardDevice* board, PVOID in, ULONG bytes)
{
    const BoardWindows* windows = board->Windows();
    if (windows == nullptr)
        return nullptr;
    ULONG offset32;
    RtlCopyMemory(&offset32, in, sizeof offset32);
    const ULONGLONG offset = offset32;
    // Registers are whole words: an unaligned block would split them.
    if (offset % 4 != 0 || bytes % 4 != 0)
        return nullptr;
    const BoardWindow* window = nullptr;
    ULONGLONG at = 0;
    if (offset + bytes <= kWindow1Span) {
        window = &windows->window[1];
        at = offset;
    } else if (offset >= kWindow2Base && offset + bytes <= kWindow2Base + kWindow2Span) {
        window = &windows->window[2];
        at = offset - kWindow2Base;
    }
    if (window == nullptr || !window->Holds(at, bytes))
        return nullptr;
    return window->Register(static_cast<ULONG>(at));
}

} // namespace

NTSTATUS IoctlReadRegisterBlock(
    CBoardDevice* board, PVOID*, PVOID in, ULONG, PVOID out, ULONG outLength, IoctlIrp&)
{
    volatile ULONG* first = BlockTarget(board, in, outLength);
    if (first == nullptr)
        return STATUS_UNSUCCESSFUL;
    auto* words = static_cast<PUCHAR>(out);
    for (ULONG i = 0; i < outLength / 4; ++i) {
        const ULONG value = READ_REGISTER_ULONG(first + i);
        RtlCopyMemory(words + 4 * i, &value, sizeof value);
    }
    return STATUS_SUCCESS;
}

NTSTATUS IoctlWriteRegisterBlock(
    CBoardDevice* board, PVOID*, PVOID in, ULONG, PVOID out, ULONG outLength, IoctlIrp&)
{
    volatile ULONG* first = BlockTarget(board, in, outLength);
    if (first == nullptr)
        return STATUS_UNSUCCESSFUL;
    const auto* words = static_cast<const UCHAR*>(out);
    for (ULONG i = 0; i < outLength / 4; ++i) {
        ULONG value;
        RtlCopyMemory(&value, words + 4 * i, sizeof value);
        WRITE_REGISTER_ULONG(first + i, value);
    }
    return STATUS_SUCCESS;
}

NTSTATUS IoctlGetPciLocation(CBoardDevice* board, PVOID*, PVOID, ULONG, PVOID out, ULONG, IoctlIrp&)
{
    const PciResources* resources = board->Resources();
    if (resources == nullptr)
        return STATUS_UNSUCCESSFUL;
    lumaproto::WriteLayout(out, lumaproto::PciLocationOut { resources->busNumber, resources->location });
    return STATUS_SUCCESS;
}

NTSTATUS IoctlGetPciIds(CBoardDevice* board, PVOID*, PVOID, ULONG, PVOID out, ULONG, IoctlIrp&)
{
    const PciResources* resources = board->Resources();
    if (resources == nullptr || resources->lowerDevice == nullptr)
        return STATUS_UNSUCCESSFUL;
    UCHAR revision = 0;
    NTSTATUS status = AccessPciConfig(resources->lowerDevice, IRP_MN_READ_CONFIG, 0x08, &revision, 1);
    if (!NT_SUCCESS(status))
        return status;
    lumaproto::WriteLayout(out,
        lumaproto::PciIdsOut { resources->vendorId, resources->deviceId, resources->subsystemVendorId,
            resources->subsystemId, revision });
    return STATUS_SUCCESS;
}

NTSTATUS IoctlGetBoardStatus(CBoardDevice* board, PVOID*, PVOID, ULONG, PVOID out, ULONG, IoctlIrp&)
{
    const ULONG status = board->BoardStatus();
    RtlCopyMemory(out, &status, sizeof status);
    return STATUS_SUCCESS;
}

} // namespace fw
