// The channel engine on the second-generation board: its registers, the board's
// pending words handed to the engine's DPC work, and the channel teardowns.
#include <sysferrox2g/BoardDevice.h>
#include <sysferrox2g/ChannelBoard.h>

#include <framework/SignalQueue.h>
#include <framework/Support.h>

using namespace fw;

namespace fx2g {

namespace {

constexpr ULONG kSourceShift = 6;
constexpr ULONG kSourceConnect = 0x10;
constexpr ULONG kSourceDisconnect = 0x20;
constexpr ULONG kSource2Shift = 16;
constexpr ULONG kSource2Connect = 0x4555;
constexpr ULONG kSource2Disconnect = 0x8AAA;
// A channel's run and stop bits: their drop on a software stop is no completion.
constexpr ULONG kRunAndStop = FX2G_RUN_RUNNING | FX2G_RUN_STOP;

constexpr ULONG kChannelBits = (1u << FX2G_RUN_BITS_PER_CHANNEL) - 1;
// Reads of the run bits, 18 ms apart, before a channel that will not stop is given up on.
constexpr ULONG kStopPolls = 10;

ULONG ChannelRegister(ULONG base, ULONG channel)
{
    return static_cast<ULONG>(base + channel * FX2G_CHANNEL_STRIDE);
}

// Replaces one channel's ten bits of register 0x2000 under the interrupt's
// synchronisation, which orders every run-bit change the driver makes. The other
// channel's event enables are written back as they read; its run bit is written 0,
// which ends nothing: written back as read, a 1 would restart a channel whose program
// finished between the read and the write.
class CChannelBitsCall : public CSyncCall {
public:
    CChannelBitsCall(CFx2gBoardDevice& board, ULONG channel, ULONG bits, ULONG keep, LONG volatile* stops,
        LONG expectedStops)
        : board_(board)
        , shift_(channel * FX2G_RUN_BITS_PER_CHANNEL)
        , bits_(bits)
        , keep_(keep)
        , stops_(stops)
        , expectedStops_(expectedStops)
    {
    }
    BOOLEAN Run() override
    {
        // A start that waited its turn does not run a channel stopped meanwhile: the
        // stop and this check share the interrupt's lock.
        if (expectedStops_ != -1 && __atomic_load_n(stops_, __ATOMIC_ACQUIRE) != expectedStops_)
            return FALSE;
        if (bits_ & FX2G_RUN_STOP)
            __atomic_add_fetch(stops_, 1, __ATOMIC_ACQ_REL);
        const ULONG now = board_.ReadRegister(FX2G_REG_RUN_ENABLE);
        const ULONG others = now & ~(kChannelBits << shift_) & ~kRunStopBoth;
        board_.WriteInterruptEnable(others | bits_ << shift_, keep_ << shift_);
        return TRUE;
    }

private:
    // Neither channel's run bit nor stop command is written back: the stop is not kept
    // by the register, and the run bit is the engine's to drop.
    static constexpr ULONG kRunStopBoth = kRunAndStop | kRunAndStop << FX2G_RUN_BITS_PER_CHANNEL;
    CFx2gBoardDevice& board_;
    ULONG shift_;
    ULONG bits_;
    ULONG keep_;
    LONG volatile* stops_;
    LONG expectedStops_;
};

} // namespace

CChannelBoard::CChannelBoard(CFx2gBoardDevice& board)
    : board_(board)
    , engine_(*this)
{
}

CChannelBoard::~CChannelBoard() = default;

CDmaProgram* CChannelBoard::ReferenceProgram(LONG index)
{
    // The lists of 0xC03 name the programs 0x80B built: the board's one table.
    if (index < 0)
        return nullptr;
    return static_cast<CDmaProgram*>(board_.Programs().Reference(static_cast<ULONG>(index)));
}

NTSTATUS CChannelBoard::StartProgram(ULONG channel, ULONG eventMask, CDmaProgram* program, bool wait)
{
    if (Gone())
        return STATUS_NO_SUCH_DEVICE;
    return board_.StartProgram(channel, eventMask, program, wait);
}

void CChannelBoard::StopChannel(ULONG channel)
{
    if (!Writable())
        return;
    board_.WriteChannelBits(channel, FX2G_RUN_STOP, kRunAndStop);
}

void CChannelBoard::ConnectSource(ULONG source, bool connect)
{
    if (!Writable())
        return;
    board_.WriteRegister(
        FX2G_REG_EVENT_SOURCE, (connect ? kSourceConnect : kSourceDisconnect) << (kSourceShift * source));
    board_.WriteRegister(
        FX2G_REG_EVENT_SOURCE2, (connect ? kSource2Connect : kSource2Disconnect) << (kSource2Shift * source));
}

ULONG CChannelBoard::ReadChannelStatus(ULONG channel)
{
    // A board that left reads all ones: no last frame, no errors invented from it.
    return Gone() ? 0 : board_.ReadRegister(ChannelRegister(FX2G_REG_CHANNEL_STATUS, channel));
}

ULONG CChannelBoard::ReadChannelCounter(ULONG channel)
{
    return board_.ReadChannelCounter(channel);
}

void CChannelBoard::OnFrameEnd(ULONG channel, ULONG* statistics)
{
    if (Gone())
        return;
    if (Model().row.statisticsHook)
        for (ULONG k = 0; k < FX2G_STATISTICS; ++k)
            statistics[k]
                = (board_.ReadRegister(static_cast<ULONG>(FX2G_REG_STATISTICS + FX2G_STATISTICS_STRIDE * k))
                      & 0xFFFF)
                * 1000 / 4096;
    board_.EndOfFrameHook(channel);
}

void CChannelBoard::PostSignal(ULONG queue, ULONG signal, ULONG value, ULONG extra)
{
    board_.SignalQueues().WithObject(
        queue, [&](CTableObject* object) { static_cast<CSignalQueue*>(object)->Post(signal, value, extra); });
}

bool CChannelBoard::Gone()
{
    return board_.Gone();
}

bool CChannelBoard::Writable()
{
    // Teardowns also run before a start and after a stop, with no window to write.
    return !board_.Gone() && board_.Interrupt() != nullptr;
}

// ---------------------------------------------------------------- the board's side

CChannelEngine* CFx2gBoardDevice::ChannelEngine()
{
    return channels_ != nullptr ? &channels_->Engine() : nullptr;
}

bool CFx2gBoardDevice::WriteChannelBits(ULONG channel, ULONG bits, ULONG keep, LONG expectedStops)
{
    if (channel >= FX2G_CHANNELS)
        return false;
    CChannelBitsCall call(*this, channel, bits & kChannelBits, keep, &stops_[channel], expectedStops);
    return RunSynchronized(interrupt_, call);
}

ULONG CFx2gBoardDevice::ReadChannelCounter(ULONG channel)
{
    if (channel >= FX2G_CHANNELS || Gone())
        return 0;
    return ReadRegister(ChannelRegister(FX2G_REG_CHANNEL_COUNTER, channel));
}

ULONG CFx2gBoardDevice::GetProgramLineBytes(ULONG channel)
{
    CChannelEngine* engine = ChannelEngine();
    return engine != nullptr ? engine->GetProgramLineBytes(channel) : 0;
}

void CFx2gBoardDevice::ResetChannelRecords()
{
    if (CChannelEngine* engine = ChannelEngine())
        engine->Teardown(0, true);
}

void CFx2gBoardDevice::ReleaseOwnerChannels(ULONG owner)
{
    fw::CBoardDevice::ReleaseOwnerChannels(owner);
    StopIdleChannels();
}

void CFx2gBoardDevice::StopIdleChannels()
{
    CChannelEngine* engine = ChannelEngine();
    if (engine == nullptr || Gone() || interrupt_ == nullptr)
        return;
    for (ULONG poll = 0;; ++poll) {
        // A stop written while the channel ended on its own may meet a restart written
        // back with the other channel's bits: it is written again until the bit stays down.
        bool running = false;
        for (ULONG c = 0; c < FX2G_CHANNELS; ++c) {
            const ULONG run = FX2G_RUN_RUNNING << (c * FX2G_RUN_BITS_PER_CHANNEL);
            if (!engine->Armed(c) && (ReadRegister(FX2G_REG_RUN_ENABLE) & run) != 0) {
                running = true;
                WriteChannelBits(c, FX2G_RUN_STOP, kRunAndStop);
            }
        }
        if (!running)
            return;
        if (poll == kStopPolls) {
            DbgPrint("%s: a channel did not stop\n", Model().name);
            return;
        }
        SleepMs(1);
    }
}

void CFx2gBoardDevice::OnChannelWork(ULONG events, ULONG drops)
{
    CChannelEngine* engine = ChannelEngine();
    if (engine == nullptr)
        return;
    engine->AddSourceEvents(events);
    engine->AddRunDrops(drops);
    engine->ChannelDpc();
}

void CFx2gBoardDevice::OnStatusWord(bool wordA, ULONG value)
{
    CChannelEngine* engine = ChannelEngine();
    if (engine == nullptr)
        return;
    if (wordA) {
        engine->AddStatusA(value);
        engine->StatusADpc();
    } else {
        engine->AddStatusB(value);
        engine->StatusBDpc();
    }
}

} // namespace fx2g
