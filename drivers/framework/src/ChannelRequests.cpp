// The channel requests' entries in the dispatcher tables (each hands its buffers to
// the engine of the board, which checks them) and the board steps the engine fills.
#include <framework/BoardDevice.h>
#include <framework/ChannelEngine.h>

namespace fw {

// Forwards channel requests to the board's channel engine and passes its status back unchanged.
// Each handler fetches the engine from the board first and fails with STATUS_UNSUCCESSFUL if there
// is none, so the buffers are then left untouched. Setup alone also hands over an owner, derived
// from the caller's slot by OwnerOf. The two board methods at the end follow the same path, but
// without a status to report.
NTSTATUS IoctlChannelSetup(
    CBoardDevice* board, PVOID* owner, PVOID in, ULONG inLength, PVOID, ULONG, IoctlIrp&)
{
    CChannelEngine* engine = board->ChannelEngine();
    return engine != nullptr ? engine->ChannelSetup(OwnerOf(owner), in, inLength) : STATUS_UNSUCCESSFUL;
}

// The owner slot is left unnamed because the engine gets only the buffers and their lengths here.
NTSTATUS IoctlChannelBuffers(
    CBoardDevice* board, PVOID*, PVOID in, ULONG inLength, PVOID out, ULONG outLength, IoctlIrp&)
{
    CChannelEngine* engine = board->ChannelEngine();
    return engine != nullptr ? engine->ChannelBuffers(in, inLength, out, outLength) : STATUS_UNSUCCESSFUL;
}

NTSTATUS IoctlSurfaceStatus(
    CBoardDevice* board, PVOID*, PVOID in, ULONG inLength, PVOID out, ULONG outLength, IoctlIrp&)
{
    CChannelEngine* engine = board->ChannelEngine();
    return engine != nullptr ? engine->SurfaceStatus(in, inLength, out, outLength) : STATUS_UNSUCCESSFUL;
}

NTSTATUS IoctlChannelStatistics(
    CBoardDevice* board, PVOID*, PVOID in, ULONG inLength, PVOID out, ULONG outLength, IoctlIrp&)
{
    CChannelEngine* engine = board->ChannelEngine();
    return engine != nullptr ? engine->ChannelStatistics(in, inLength, out, outLength) : STATUS_UNSUCCESSFUL;
}

NTSTATUS IoctlChannelCounter(
    CBoardDevice* board, PVOID*, PVOID in, ULONG inLength, PVOID out, ULONG outLength, IoctlIrp&)
{
    CChannelEngine* engine = board->ChannelEngine();
    return engine != nullptr ? engine->ChannelCounter(in, inLength, out, outLength) : STATUS_UNSUCCESSFUL;
}

// Without an engine the result is -1, so callers must test for it before using the number as an
// index.
LONG CBoardDevice::ChannelSignalQueue(ULONG channel)
{
    CChannelEngine* engine = ChannelEngine();
    return engine != nullptr ? engine->SignalQueueOf(channel) : -1;
}

// Does nothing on a board without an engine.
void CBoardDevice::ReleaseOwnerChannels(ULONG owner)
{
    if (CChannelEngine* engine = ChannelEngine())
        engine->Teardown(owner);
}

} // namespace fw
