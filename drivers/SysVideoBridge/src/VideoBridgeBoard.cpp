// The video-bridge board's lifecycle: construction, start, the stop (`Remove`), Plug and
// Play and power.
#include <sysvideobridge/Board.h>

#include <chips/BlockWriteRegisters.h>
#include <chips/BusBridgeRegisters.h>
#include <chips/OneWireRegisters.h>
#include <framework/BusBridge.h>
#include <framework/DmaBuffer.h>
#include <framework/DriverTraits.h>
#include <framework/FirmwareFile.h>
#include <framework/Pool.h>
#include <framework/Support.h>

using namespace fw;

namespace vbr {

namespace {

constexpr USHORT kBusMasterBit = 0x4;
constexpr ULONG kAdapterMaximum = 0x40000000;
constexpr ULONG kWantedMapRegisters = 0x40000;
constexpr ULONG kCommonPageBytes = 4096;
constexpr ULONG kFirmwareStoreBytes = 0x8000;
constexpr UCHAR kDmaAbort = regblock::RB_DMA_CMD_CLEAR;

constexpr LocalBusMailboxRegisters TargetRegisters(unsigned target)
{
    return {
        .control = static_cast<ULONG>(VB_REG_LOCAL_BUS_REQUEST),
        .arm = VB_LOCAL_BUS_ASK[target],
        .acknowledge = VB_LOCAL_BUS_ACK[target],
        .status = static_cast<ULONG>(VB_REG_LOCAL_BUS_STATUS),
        .ready = VB_LOCAL_BUS_READY[target],
        .data = static_cast<ULONG>(VB_REG_LOCAL_BUS_DATA[target]),
        .answerMask = 0xFFFFFFFF,
    };
}
constexpr LocalBusMailboxRegisters kTargetRegisters[2] = { TargetRegisters(0), TargetRegisters(1) };

constexpr BlockWriterRegisters kFifoRegisters = {
    .data = static_cast<ULONG>(VB_REG_COMMAND_FIFO),
    .status = static_cast<ULONG>(VB_REG_FIFO_STATUS),
    .done = VB_FIFO_TAKEN,
    .polls = 100,
    .afterWrite = static_cast<ULONG>(VB_REG_FIFO_FLUSH),
    .pollMicroseconds = 10,
    .depthBytes = VB_COMMAND_FIFO_BYTES,
};

template <class T> void DeletePoolObject(T*& object)
{
    if (object != nullptr)
        object->ScalarDelete(CPoolObject::kDeleteMemory);
    object = nullptr;
}

} // namespace

CVideoBridgeBoard::CVideoBridgeBoard(const KmDeviceBirth& birth, PDEVICE_OBJECT)
    : fw::CBoardDevice(birth, kFamily)
    , localBus_ { CLocalBusMailbox(kTargetRegisters[0], &windows_.window[VB_WINDOW_REGISTERS], GoneFlag()),
        CLocalBusMailbox(kTargetRegisters[1], &windows_.window[VB_WINDOW_REGISTERS], GoneFlag()) }
{
    KeInitializeEvent(&mailboxDone_, NotificationEvent, FALSE);
}

CVideoBridgeBoard::~CVideoBridgeBoard()
{
    ReleaseHardware();
}

void CVideoBridgeBoard::ScalarDelete(ULONG flags)
{
    fw::CBoardDevice::ScalarDelete(flags);
}

ULONG CVideoBridgeBoard::ReadRegister(ULONG offset) const
{
    return READ_REGISTER_ULONG(windows_.window[VB_WINDOW_REGISTERS].Register(offset));
}

void CVideoBridgeBoard::WriteRegister(ULONG offset, ULONG value) const
{
    WRITE_REGISTER_ULONG(windows_.window[VB_WINDOW_REGISTERS].Register(offset), value);
    KeMemoryBarrier();
}

ULONG CVideoBridgeBoard::Acknowledge(ULONG offset) const
{
    const ULONG value = ReadRegister(offset);
    WriteRegister(offset, value);
    return value;
}

ULONG CVideoBridgeBoard::ReadBridge(ULONG offset) const
{
    return READ_REGISTER_ULONG(windows_.window[VB_WINDOW_BRIDGE].Register(offset));
}

void CVideoBridgeBoard::WriteBridge(ULONG offset, ULONG value) const
{
    WRITE_REGISTER_ULONG(windows_.window[VB_WINDOW_BRIDGE].Register(offset), value);
    KeMemoryBarrier();
}

volatile ULONG* CVideoBridgeBoard::OneWireLine() const
{
    // Only the boards whose build reads the silicon id carry the 1-Wire ROM, on the
    // board status register's bits 26 and 27.
    static_assert(onewire::ONEWIRE_REG_LINE == VB_REG_INT_STATUS);
    const BoardWindow& window = windows_.window[VB_WINDOW_REGISTERS];
    return window.mapped && Build().readsBoardId ? window.Register(static_cast<ULONG>(VB_REG_INT_STATUS))
                                                 : nullptr;
}

bool CVideoBridgeBoard::EepromPins(SerialEepromPinRoutine* routine, PVOID* port)
{
    // The EEPROM's lines are the register block's pin port in its control register.
    CBridgePinPort* pins = bridgeInitialised_ && !Gone() ? bridge_.GetPinPort(0) : nullptr;
    if (pins == nullptr)
        return false;
    *routine = BridgeEepromPin;
    *port = pins;
    return true;
}

// ---------------------------------------------------------------- start

NTSTATUS CVideoBridgeBoard::StartHardware(PCM_RESOURCE_LIST translated)
{
    PciResources resources;
    NTSTATUS status = QueryPciResources(translated, &resources, PhysicalDevice(), LowerDevice());
    if (!NT_SUCCESS(status))
        return status;
    return StartDevice(resources);
}

ULONG CVideoBridgeBoard::ReadDmaMode()
{
    RegistryValue value;
    ULONG fallback = 0;
    RTL_QUERY_REGISTRY_TABLE table[2] {};
    table[0].QueryRoutine = QueryRegistryValueCallback;
    table[0].Name = const_cast<PWSTR>(u"DMAMODE");
    table[0].EntryContext = &value;
    table[0].DefaultType = REG_DWORD;
    table[0].DefaultData = &fallback;
    table[0].DefaultLength = sizeof fallback;
    const NTSTATUS status = RtlQueryRegistryValues(
        RTL_REGISTRY_ABSOLUTE, const_cast<PWSTR>(Build().parametersKey), table, nullptr, nullptr);
    FreePool(value.string);
    // A missing key or value, or one that is not a number, leaves 0.
    return NT_SUCCESS(status) && value.type == REG_DWORD ? value.number : 0;
}

NTSTATUS CVideoBridgeBoard::StartDevice(const PciResources& resources)
{
    resources_ = resources;
    resourcesKept_ = true;

    USHORT command = 0;
    NTSTATUS status
        = AccessPciConfig(resources_.lowerDevice, IRP_MN_READ_CONFIG, 0x04, &command, sizeof command);
    if (!NT_SUCCESS(status) || (command & kBusMasterBit) == 0) {
        DbgPrint("%sPCI Configuration error: device cannot act as a bus master!\n", Build().messagePrefix);
        return STATUS_UNSUCCESSFUL;
    }
    dmaMode_ = ReadDmaMode();

    if (!MapBoardWindows(resources_, &windows_) || windows_.mappedCount != VB_WINDOW_COUNT
        || !resources_.interruptFound)
        return STATUS_UNSUCCESSFUL;
    // Windows smaller than the registers this driver reaches would be read past.
    if (!windows_.window[VB_WINDOW_BRIDGE].Holds(0, VB_WINDOW0_SIZE)
        || !windows_.window[VB_WINDOW_REGISTERS].Holds(0, VB_WINDOW1_SIZE)
        || !windows_.window[VB_WINDOW_FIFO].Holds(0, 4))
        return STATUS_UNSUCCESSFUL;
    bridgeInitialised_ = bridge_.Init(&windows_);
    if (!bridgeInitialised_)
        return STATUS_UNSUCCESSFUL;

    bridgeInterruptsEnabled_ = true;
    WriteBridge(regblock::RB_REG_INTERRUPT, 0);
    const KIRQL level = static_cast<KIRQL>(resources_.interruptLevel);
    status = IoConnectInterrupt(&interrupt_, InterruptService, this, nullptr, resources_.interruptVector,
        level, level, LevelSensitive, TRUE, static_cast<KAFFINITY>(resources_.interruptAffinity), FALSE);
    if (!NT_SUCCESS(status)) {
        interrupt_ = nullptr;
        return status;
    }

    static constexpr CDpc::Callback kCallbacks[kDpcCount] = {
        ChannelDpc,
        nullptr,
        LocalBusDpc,
        FailureDpc,
        IoLineDpc,
        GroupStopDpc,
        MailboxDpc,
    };
    for (int dpc = 0; dpc < kDpcCount; ++dpc) {
        // The transfer step is the request engine's own DPC.
        if (kCallbacks[dpc] == nullptr)
            continue;
        CDpc* made = new CDpc(this, kCallbacks[dpc]);
        if (made == nullptr)
            return STATUS_INSUFFICIENT_RESOURCES;
        __atomic_store_n(&dpcs_[dpc], made, __ATOMIC_RELEASE);
    }

    ULONG mapRegisters = 0;
    PDMA_ADAPTER adapter = GetDmaAdapter(PhysicalDevice(), false, kAdapterMaximum, &mapRegisters);
    if (adapter == nullptr)
        return STATUS_UNSUCCESSFUL;
    SetDmaAdapter(adapter, mapRegisters, false);
    if (mapRegisters < kWantedMapRegisters)
        DbgPrint("Less map registers than requested (%i)\n", static_cast<int>(mapRegisters));

    nullPage_ = adapter->DmaOperations->AllocateCommonBuffer(adapter, kCommonPageBytes, &nullPageBus_, FALSE);
    statusPage_
        = adapter->DmaOperations->AllocateCommonBuffer(adapter, kCommonPageBytes, &statusPageBus_, FALSE);
    if (nullPage_ == nullptr || statusPage_ == nullptr)
        return STATUS_UNSUCCESSFUL;
    firmwareStore_ = static_cast<PUCHAR>(AllocatePool(kFirmwareStoreBytes, false));
    if (firmwareStore_ == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;

    blockEngine_ = new CBlockWriteEngine(windows_.window[VB_WINDOW_REGISTERS].virtualAddress,
        windows_.window[VB_WINDOW_FIFO].virtualAddress, bwe::BWE_LANDED);
    fifo_ = new CBlockWriter(kFifoRegisters, &windows_.window[VB_WINDOW_REGISTERS], interrupt_);
    void* engine = AllocatePool(sizeof(CRequestEngine), false);
    if (blockEngine_ == nullptr || fifo_ == nullptr || engine == nullptr) {
        FreePool(engine);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    requests_ = new (engine) CRequestEngine(blockEngine_);
    if (!requests_->Start())
        return STATUS_INSUFFICIENT_RESOURCES;

    status = CreateLink();
    if (!NT_SUCCESS(status))
        return status;
    linkCreated_ = true;
    poweredDown_ = false;
    SetStarted(true);
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------- stop

void CVideoBridgeBoard::StopBoard()
{
    if (!bridgeInterruptsEnabled_)
        return;
    bridgeInterruptsEnabled_ = false;
    // A board that left the bus takes no more writes.
    if (Gone() || !windows_.window[VB_WINDOW_REGISTERS].mapped || !windows_.window[VB_WINDOW_BRIDGE].mapped)
        return;
    for (ULONG offset :
        { VB_REG_RUN_CONTROL0, VB_REG_RUN_CONTROL1, VB_REG_DESCRIPTOR_CONTROL0, VB_REG_DESCRIPTOR_CONTROL1 })
        WriteRegister(offset, VB_STOP_ALL);
    if (Build().stopsHighChannels) {
        WriteRegister(VB_REG_RUN_CONTROL_HIGH, VB_STOP_ALL);
        WriteRegister(VB_REG_DESCRIPTOR_ALL, VB_STOP_GROUPS);
    }
    WriteRegister(VB_REG_MODE, Build().modeStop);
    WriteBridge(
        regblock::RB_REG_INTERRUPT, ReadBridge(regblock::RB_REG_INTERRUPT) & ~regblock::RB_INT_DMA0_ENABLE);
    volatile UCHAR* command = windows_.window[VB_WINDOW_BRIDGE].virtualAddress + VB_BRIDGE_DMA0_COMMAND;
    WRITE_REGISTER_UCHAR(command, 0);
    WRITE_REGISTER_UCHAR(command, kDmaAbort);
    WriteBridge(regblock::RB_REG_INTERRUPT, 0);
}

void CVideoBridgeBoard::ReleaseHardware()
{
    // Only a power-down's release is undone by the next D0 (OnPowerDown says so after
    // it); STOP and REMOVE wait for a START.
    poweredDown_ = false;
    SetStarted(false);
    configured_ = false;
    // What waits on the engines ends, and every object goes, before what they use.
    if (requests_ != nullptr)
        requests_->DropAll();
    ReleaseAllObjects();
    WorkItems().Wait();

    if (linkCreated_)
        DeleteLink();
    linkCreated_ = false;

    StopBoard();
    // The level line may be up until the stop's writes: the routine stays connected
    // until they are done.
    if (interrupt_ != nullptr)
        IoDisconnectInterrupt(interrupt_);
    interrupt_ = nullptr;

    PDMA_ADAPTER adapter = DmaAdapter();
    if (nullPage_ != nullptr)
        adapter->DmaOperations->FreeCommonBuffer(adapter, kCommonPageBytes, nullPageBus_, nullPage_, FALSE);
    nullPage_ = nullptr;
    if (statusPage_ != nullptr)
        adapter->DmaOperations->FreeCommonBuffer(
            adapter, kCommonPageBytes, statusPageBus_, statusPage_, FALSE);
    statusPage_ = nullptr;
    // The request engine's DPC goes with the engine, after the board's own.
    for (CDpc*& dpc : dpcs_)
        DeletePoolObject(dpc);
    DropEepromImage();
    FreePool(firmwareStore_);
    firmwareStore_ = nullptr;
    if (requests_ != nullptr) {
        requests_->~CRequestEngine();
        FreePool(requests_);
    }
    requests_ = nullptr;
    DeletePoolObject(blockEngine_);
    DeletePoolObject(fifo_);
    if (adapter != nullptr)
        adapter->DmaOperations->PutDmaAdapter(adapter);
    SetDmaAdapter(nullptr, 0, false);
    bridgeInitialised_ = false;
    // A new START may place the windows elsewhere: none is kept across a stop.
    UnmapBoardWindows(&windows_);
}

void CVideoBridgeBoard::OnGone()
{
    // Waits on the board end now: the engines' queued blocks and the local-bus reads.
    if (requests_ != nullptr)
        requests_->DropAll();
    for (CLocalBusMailbox& target : localBus_)
        target.Abandon();
    KeSetEvent(&mailboxDone_, IO_NO_INCREMENT, FALSE);
}

void CVideoBridgeBoard::OnPowerDown()
{
    // The stop words and DMA channel 0's abort go before the IRP goes down; the board
    // keeps its resources for the D0 that starts it again. A board already stopped by
    // PnP stays stopped.
    const bool restart = Started() || poweredDown_;
    ReleaseHardware();
    poweredDown_ = restart;
}

void CVideoBridgeBoard::OnSystemPower(SYSTEM_POWER_STATE state)
{
    if (state == PowerSystemShutdown)
        OnPowerDown();
}

void CVideoBridgeBoard::OnLastClose()
{
    // The next user loads the firmware again.
    configured_ = false;
}

// ---------------------------------------------------------------- dispatch

NTSTATUS CVideoBridgeBoard::DeviceControl(PVOID context, PVOID context2, PIRP irp)
{
    // A stopped board has no windows to reach: its handles stay open until it starts.
    if (!Gone() && !Started())
        return CompleteIrp(irp, STATUS_DEVICE_NOT_READY, 0);
    return fw::CBoardDevice::DeviceControl(context, context2, irp);
}

NTSTATUS CVideoBridgeBoard::Power(PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const bool wakes = stack->MinorFunction == IRP_MN_SET_POWER
        && stack->Parameters.Power.Type == DevicePowerState
        && stack->Parameters.Power.State.DeviceState == PowerDeviceD0;
    const NTSTATUS status = fw::CBoardDevice::Power(irp);
    if (wakes && poweredDown_ && resourcesKept_ && !Gone()) {
        // The firmware went with the power: the next user loads it again.
        const NTSTATUS started = StartDevice(resources_);
        if (!NT_SUCCESS(started)) {
            DbgPrint("%sStart after power-up failed (0x%08x)\n", Build().messagePrefix,
                static_cast<unsigned>(started));
            ReleaseHardware();
        }
    }
    return status;
}

} // namespace vbr
