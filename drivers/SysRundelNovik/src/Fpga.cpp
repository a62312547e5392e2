// The FPGA's configuration: the bridge reset that frames every load and every access to
// the bridge's pins, the bitstream through the configuration port, the chained DMA
// set-up and the idle descriptor loop, and request 0x80E.
#include <sysrundelnovik/RundelNovikBoard.h>

#include <framework/Pool.h>
#include <framework/Support.h>

using namespace fw;
using namespace regblock;

namespace rn {

namespace {

// The bridge's and the FPGA's steps are 20 ms apart, without SleepMs's margin.
void WaitStep()
{
    LARGE_INTEGER interval;
    interval.QuadPart = -RN_RESET_STEP_MS * 10'000;
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

} // namespace

void CRundelNovikBoard::ResetBridge()
{
    UCHAR line = 0;
    AccessPciConfig(resources_.lowerDevice, IRP_MN_READ_CONFIG, RN_CONFIG_INTERRUPT_LINE, &line, 1);
    bridge_.Set(static_cast<ULONG>(RB_REG_INTERRUPT), 0);
    bridge_.SetDma0Command(RN_DMA0_STOP);
    bridge_.SetDma0Command(RN_DMA0_CLEAR);
    bridge_.Set(static_cast<ULONG>(RB_REG_DMA0_MODE), 0);
    const ULONG control = static_cast<ULONG>(RB_REG_CONTROL);
    const ULONG raised = (bridge_.Get(control) & ~RB_CTRL_PULSE_29) | RN_CNTRL_RESET_RAISE;
    bridge_.Set(control, raised);
    WaitStep();
    bridge_.Set(control, raised & RN_CNTRL_PULSES_CLEAR);
    WaitStep();
    bridge_.Set(control, (raised & RN_CNTRL_PULSES_CLEAR) | RB_CTRL_PULSE_29);
    WaitStep();
    bridge_.Set(control, raised & RN_CNTRL_PULSES_CLEAR);
    // The reset took the line byte the bus driver gave the board.
    AccessPciConfig(resources_.lowerDevice, IRP_MN_WRITE_CONFIG, RN_CONFIG_INTERRUPT_LINE, &line, 1);
    ClearPendingWords();
    idleLoop_ = false;
    KIRQL old;
    KeAcquireSpinLock(&channelLock_, &old);
    for (LONG& channel : connectorMap_)
        channel = -1;
    KeReleaseSpinLock(&channelLock_, old);
}

bool CRundelNovikBoard::LoadBitstream(const UCHAR* data, ULONG length)
{
    if (data == nullptr || length == 0)
        return false;
    ResetBridge();
    auto* port = reinterpret_cast<volatile UCHAR*>(windows_.window[RN_WINDOW_REGISTERS].virtualAddress)
        + RN_REG_CONFIG_PORT;
    for (ULONG i = 0; i < length; ++i)
        WRITE_REGISTER_UCHAR(port, data[i]);
    KeMemoryBarrier();
    WaitStep();
    if (bridge_.Get(static_cast<ULONG>(RB_REG_CONTROL)) & RN_CNTRL_NOT_CONFIGURED) {
        DbgPrint("NOVIK.SYS: FPGA not configured\n");
        return false;
    }

    // Chained DMA towards the host, the board's line, the FPGA's start.
    bridge_.Set(static_cast<ULONG>(RB_REG_DMA0_MODE), RN_DMA0_MODE_CHAINED);
    bridge_.Set(static_cast<ULONG>(RB_REG_INTERRUPT), RN_INTCSR_RUN);
    WriteRegister(static_cast<ULONG>(RN_REG_CONNECTOR), RN_CONNECTOR_START);
    WaitStep();
    WriteRegister(static_cast<ULONG>(RN_REG_CONNECTOR), RN_CONNECTOR_RUN);
    bridge_.Set(static_cast<ULONG>(RB_REG_MODE), RB_MODE_VALUE);
    bridge_.Set(static_cast<ULONG>(RB_REG_DMA_THRESHOLDS), RN_DMA_THRESHOLDS);

    // The idle descriptor in slot 0: the load goes on whatever its transfer answered.
    const ULONG idle[4] = { commonBus_.LowPart, RN_IDLE_BOARD_ADDRESS, RN_IDLE_COUNT, RN_IDLE_LINK };
    const NTSTATUS written = TransferToBoard(RN_IDLE_BOARD_ADDRESS, idle, sizeof idle, true);
    if (!NT_SUCCESS(written))
        DbgPrint("%sidle descriptor not written (0x%08x)\n", Driver().prefix.data(),
            static_cast<unsigned>(written));

    if (idleLoop_) {
        WriteChannelControl(RN_CHANNEL_IDLE_RESTART);
    } else {
        WriteRegister(static_cast<ULONG>(RN_REG_IDLE_HEAD), RN_IDLE_BOARD_ADDRESS);
        WriteChannelControl(RN_CHANNEL_IDLE_START);
        idleLoop_ = true;
        bridge_.Set(static_cast<ULONG>(RB_REG_INTERRUPT),
            bridge_.Get(static_cast<ULONG>(RB_REG_INTERRUPT)) | RB_INT_DMA0_ENABLE);
        bridge_.Set(static_cast<ULONG>(RB_REG_DMA0_DIRECTION), RN_IDLE_LINK);
        bridge_.SetDma0Command(RN_DMA0_ENABLE);
        bridge_.SetDma0Command(RN_DMA0_START);
    }
    WriteRegister(static_cast<ULONG>(RN_REG_EVENTS), RN_EVENTS_ARM);
    WriteRegister(static_cast<ULONG>(RN_REG_EVENTS), RN_EVENTS_ACK);
    return true;
}

bool CRundelNovikBoard::ReloadFpga()
{
    // A failed load leaves a blank FPGA: the flag says so, so that the next 0x80E loads
    // again instead of answering success over nothing.
    fpgaConfigured_ = bitstream_ != nullptr && LoadBitstream(bitstream_, bitstreamLength_);
    return fpgaConfigured_;
}

// 0x80E: the bitstream (non-empty: the rule's), under the device lock. PASSIVE_LEVEL.
NTSTATUS IoctlLoadBitstream(CBoardDevice* base, PVOID*, PVOID in, ULONG inLength, PVOID, ULONG, IoctlIrp&)
{
    auto* board = static_cast<CRundelNovikBoard*>(base);
    board->LockDevice();
    NTSTATUS status = STATUS_SUCCESS;
    if (!board->FpgaConfigured()) {
        if (!board->StoreBitstream(in, inLength))
            status = STATUS_NO_MEMORY;
        else if (!board->ReloadFpga())
            status = STATUS_UNSUCCESSFUL;
    }
    board->UnlockDevice();
    return status;
}

} // namespace rn
