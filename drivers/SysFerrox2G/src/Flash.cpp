// The board's SPI flash behind bridge pin port 1: program, read, and the requests
// 0x81D and 0x81E.
#include <framework/SpiFlash.h>
#include <sysferrox2g/BoardDevice.h>

using namespace fw;

namespace fx2g {

namespace {

CBridgePinPort* FlashPort(CBusBridge* bridge)
{
    return bridge != nullptr ? bridge->GetPinPort(1) : nullptr;
}

// The address leads the input; the data are the request's data buffer.
NTSTATUS FlashRequest(
    fw::CBoardDevice* device, PVOID in, ULONG inLength, PVOID data, ULONG length, bool program)
{
    ULONG address = 0;
    if (inLength < sizeof address)
        return STATUS_UNSUCCESSFUL;
    RtlCopyMemory(&address, in, sizeof address);
    auto* board = static_cast<CFx2gBoardDevice*>(device);
    const bool done = program ? board->ProgramFlash(address, static_cast<const UCHAR*>(data), length)
                              : board->ReadFlash(address, static_cast<UCHAR*>(data), length);
    return done ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

} // namespace

bool CFx2gBoardDevice::ProgramFlash(ULONG address, const UCHAR* data, ULONG length)
{
    return ProgramBoardFlash(this, FlashPort(Bridge()), address, data, length);
}

bool CFx2gBoardDevice::ReadFlash(ULONG address, UCHAR* buffer, ULONG length)
{
    return ReadBoardFlash(this, FlashPort(Bridge()), address, buffer, length);
}

NTSTATUS IoctlProgramFlash(
    fw::CBoardDevice* board, PVOID*, PVOID in, ULONG inLength, PVOID data, ULONG length, IoctlIrp&)
{
    return FlashRequest(board, in, inLength, data, length, true);
}

NTSTATUS IoctlReadFlash(
    fw::CBoardDevice* board, PVOID*, PVOID in, ULONG inLength, PVOID data, ULONG length, IoctlIrp&)
{
    return FlashRequest(board, in, inLength, data, length, false);
}

} // namespace fx2g
