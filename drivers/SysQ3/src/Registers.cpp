// The register requests of the board: one register or a local-bus word (0x80C), a
// local-bus list or a register-write block (0xC00), board memory (0xC06) and the PCI
// identity (0x814).
#include <sysq3/Q3Board.h>

#include <framework/BlockWriter.h>

using namespace fw;

namespace q3 {

namespace {

constexpr fw::RegisterRoutes kRoutes = {
    .boardWindowLimit = 0x1000000,
    // No bridge range: an empty one.
    .bridgeFirst = 1,
    .bridgeLast = 0,
    .localBusFirst = Q3_LOCAL_BUS_READ,
    .localBusLast = Q3_LOCAL_BUS_READ | 0xFFFFFF,
    .localBusShift = Q3_LOCAL_BUS_SHIFT,
    .localBusListFirst = Q3_LOCAL_BUS_LIST,
    .localBusListLast = Q3_LOCAL_BUS_LIST,
    .blockWriterList = Q3_BLOCK_ID0,
};

ULONG WordAt(const void* buffer, ULONG index)
{
    ULONG word;
    RtlCopyMemory(&word, static_cast<const UCHAR*>(buffer) + 4 * index, sizeof word);
    return word;
}

fw::RegisterTargets TargetsOf(CQ3Board* board)
{
    return { board->Windows(), &board->Mailbox(), board->BlockWriter(0) };
}

} // namespace

NTSTATUS IoctlReadRegister(fw::CBoardDevice* base, PVOID*, PVOID in, ULONG, PVOID out, ULONG, IoctlIrp&)
{
    auto* board = static_cast<CQ3Board*>(base);
    return fw::ReadRoutedRegister(kRoutes, TargetsOf(board), board, in, out);
}

NTSTATUS IoctlWriteRegisterList(
    fw::CBoardDevice* base, PVOID*, PVOID in, ULONG inLength, PVOID, ULONG, IoctlIrp&)
{
    auto* board = static_cast<CQ3Board*>(base);
    // The second engine's block is the two-engine board's; the rest routes as every
    // family's does.
    if (WordAt(in, 0) == Q3_BLOCK_ID1) {
        CBlockWriter* writer = board->BlockWriter(1);
        if (writer == nullptr)
            return STATUS_UNSUCCESSFUL;
        return writer->Write(reinterpret_cast<const ULONG*>(static_cast<const UCHAR*>(in) + 4), inLength - 4);
    }
    return fw::WriteRoutedRegisterList(kRoutes, TargetsOf(board), in, inLength);
}

NTSTATUS IoctlWriteBoardMemory(
    fw::CBoardDevice* base, PVOID*, PVOID in, ULONG, PVOID out, ULONG outLength, IoctlIrp&)
{
    auto* board = static_cast<CQ3Board*>(base);
    const ULONG address = WordAt(in, 0);
    // Whole descriptors, inside the board's 32-bit address space.
    if (outLength % 8 != 0 || static_cast<ULONGLONG>(address) + outLength > 0x100000000ull)
        return STATUS_UNSUCCESSFUL;
    if (outLength == 0)
        return STATUS_SUCCESS;
    return NT_SUCCESS(board->WriteBoardMemory(
               static_cast<const ULONG*>(out), address, outLength, CQ3Board::kAllEngines))
        ? STATUS_SUCCESS
        : STATUS_UNSUCCESSFUL;
}

NTSTATUS IoctlPciIdentity(fw::CBoardDevice* base, PVOID*, PVOID, ULONG, PVOID out, ULONG, IoctlIrp&)
{
    const PciResources* resources = base->Resources();
    // Four words: the fifth is the dispatcher's zeroed tail.
    lumaproto::WriteLayout(out,
        lumaproto::PciIdsOut { resources->vendorId, resources->deviceId, resources->subsystemVendorId,
            resources->subsystemId, 0 });
    return STATUS_SUCCESS;
}

} // namespace q3
