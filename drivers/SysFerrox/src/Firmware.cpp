// The FPGA of the board: the bridge's reset, the bitstream fed through the
// configuration port, the board's set-up once it runs, and request 0x80E's logic.
#include <sysferrox/BoardDevice.h>

#include <chips/BusBridgeRegisters.h>
#include <framework/Pool.h>
#include <framework/Support.h>

using namespace fw;
using namespace regblock;

namespace fx1g {

namespace {

// Configures the FPGA from an image in memory. ApplyFirmwareImage copies the caller's image under
// the device lock, LoadFirmwareImage uses up that copy, and ConfigureFpga resets the bridge, feeds
// the bytes, checks the done signal and starts DMA. The applied flag is set only at the end of
// that path, and while it stands further images are not loaded. The settling waits put the thread
// to sleep.
constexpr ULONG kAllBits = 0xFFFFFFFF;
constexpr LONG kSettleMs = 20;
// Configuration space: the interrupt line byte, which the bridge's reset clears.
constexpr ULONG kConfigInterruptLine = 0x3C;

void WaitMs(LONG milliseconds)
{
    LARGE_INTEGER due;
    // Negative means relative, in units of 100 ns: 20 ms become -200,000.
    due.QuadPart = -10'000LL * milliseconds;
    KeDelayExecutionThread(KernelMode, FALSE, &due);
}

} // namespace

PCWSTR CGen1BoardDevice::FirmwareValueName() const
{
    return typeCode_ == 3 || typeCode_ == 4 ? Build().valueNameCompact : Build().valueName;
}

void CGen1BoardDevice::ResetBridge()
{
    UCHAR line = 0;
    // Saved before the pulses and written back after them, as the reset loses it.
    AccessPciConfig(resources_.lowerDevice, IRP_MN_READ_CONFIG, kConfigInterruptLine, &line, 1);

    WriteBridge(RB_REG_INTERRUPT, 0);
    WriteDma0Command(0);
    if ((ReadDma0Command() & RB_DMA_CMD_DONE) == 0)
        WriteDma0Command(RB_DMA_CMD_CLEAR);
    WriteBridge(RB_REG_DMA0_MODE, 0);

    // The sequence is bit 30 high, both low, bit 29 high, both low, with 20 ms after each of the
    // first three writes.
    const ULONG v = (ReadBridge(RB_REG_CONTROL) & ~RB_CTRL_PULSE_29) | RB_CTRL_PULSE_30 | FX1G_BRIDGE_OUTPUTS;
    const ULONG quiet = v & ~(RB_CTRL_PULSE_29 | RB_CTRL_PULSE_30);
    WriteBridge(RB_REG_CONTROL, v);
    WaitMs(kSettleMs);
    WriteBridge(RB_REG_CONTROL, quiet);
    WaitMs(kSettleMs);
    WriteBridge(RB_REG_CONTROL, quiet | RB_CTRL_PULSE_29);
    WaitMs(kSettleMs);
    WriteBridge(RB_REG_CONTROL, quiet);

    AccessPciConfig(resources_.lowerDevice, IRP_MN_WRITE_CONFIG, kConfigInterruptLine, &line, 1);

    InterlockedExchange(&statusA, 0);
    InterlockedExchange(&runEdges, 0);
    InterlockedExchange(&channelEvents, 0);
    lastChannelControl_ = 0;
    dma0Running_ = false;
    ResetEventSources();
}

bool CGen1BoardDevice::ConfigureFpga(const UCHAR* bitstream, ULONG length)
{
    if (bitstream == nullptr)
        return false;
    ResetBridge();
    volatile UCHAR* port = windows_.window[FX1G_WINDOW_REGISTERS].virtualAddress + FX1G_REG_CONFIG_PORT;
    // Every byte goes to the same port address, so the order of the writes is what carries the
    // bitstream.
    for (ULONG i = 0; i < length; ++i)
        WRITE_REGISTER_UCHAR(port, bitstream[i]);
    WaitMs(kSettleMs);
    const bool doneHigh = (ReadBridge(RB_REG_CONTROL) & RB_CTRL_FPGA_DONE) != 0;
    // Works for either polarity: where done is active low, a bit read as 1 means failure, and
    // where it is active high, a 0 does.
    if (doneHigh != Build().row.doneActiveHigh) {
        DbgPrint("%sFPGA not configured\n", Build().row.banner.data());
        return false;
    }

    WriteBridge(RB_REG_DMA0_MODE, FX1G_BRIDGE_DMA0_MODE);
    WriteBridge(RB_REG_INTERRUPT, RB_INT_ON_DEMAND);
    WriteRegister(FX1G_REG_CONTROL, FX1G_CONTROL_START);
    WaitMs(kSettleMs);
    WriteRegister(FX1G_REG_CONTROL, FX1G_CONTROL_RUN);
    WriteBridge(RB_REG_MODE, RB_MODE_VALUE);
    WriteBridge(RB_REG_DMA_THRESHOLDS, FX1G_BRIDGE_THRESHOLDS);

    // The idle descriptor: once a program ends, DMA channel 0 keeps moving its 16 bytes
    // into the scratch page until the next program starts.
    const ULONG idle[4]
        = { static_cast<ULONG>(scratchBus_.QuadPart), FX1G_IDLE_BOARD_WORD, FX1G_IDLE_BYTES, FX1G_IDLE_LINK };
    // Waits for the write, because the channel started below is to find the descriptor already in
    // board memory.
    if (!WriteBoardMemory(FX1G_DESCRIPTOR_BASE, idle, sizeof idle, true))
        return false;

    if (dma0Running_) {
        Gen1ChannelControlWrite(FX1G_CHANNEL_CONTROL_RESUME, kAllBits);
    } else {
        // The descriptor base, the channel control and the link are set before the channel is
        // enabled, and the start command comes last.
        WriteRegister(FX1G_REG_DESCRIPTOR_BASE, FX1G_DESCRIPTOR_BASE);
        Gen1ChannelControlWrite(FX1G_CHANNEL_CONTROL_IDLE, kAllBits);
        dma0Running_ = true;
        WriteBridge(RB_REG_DMA0_DIRECTION, FX1G_IDLE_LINK);
        WriteDma0Command(RB_DMA_CMD_ENABLE);
        WriteDma0Command(RB_DMA_CMD_START);
    }
    for (ULONG word : { FX1G_REG_STATUS_A, FX1G_REG_STATUS_B }) {
        WriteRegister(word, FX1G_STATUS_CLEAR);
        WriteRegister(word, FX1G_STATUS_ACK);
    }
    return true;
}

bool CGen1BoardDevice::LoadFirmwareImage()
{
    if (keptBitstream_ == nullptr)
        return false;
    const bool configured = ConfigureFpga(keptBitstream_, keptLength_);
    // Dropped before the result is looked at, so a failed attempt needs a new image.
    KeepBitstream(nullptr, 0);
    if (!configured)
        return false;
    LockEeprom();
    LoadEepromImage(); // an absent part is tried again by the next EEPROM request
    UnlockEeprom();
    ResetEventSources();
    firmwareApplied_ = true;
    return true;
}

NTSTATUS CGen1BoardDevice::ApplyFirmwareImage(PVOID image, ULONG length)
{
    LockDevice();
    NTSTATUS status = STATUS_SUCCESS;
    // With firmware already applied this succeeds without looking at the image.
    if (!firmwareApplied_) {
        status = STATUS_UNSUCCESSFUL;
        // A null or empty image and a failed allocation both leave the status at
        // STATUS_UNSUCCESSFUL.
        auto* copy
            = image != nullptr && length != 0 ? static_cast<PUCHAR>(AllocatePool(length, true)) : nullptr;
        if (copy != nullptr) {
            RtlCopyMemory(copy, image, length);
            // The copy now belongs to the device; LoadFirmwareImage frees it on success and on
            // failure, so it must not be freed here.
            KeepBitstream(copy, length);
            if (LoadFirmwareImage())
                status = STATUS_SUCCESS;
        }
    }
    UnlockDevice();
    return status;
}

} // namespace fx1g
