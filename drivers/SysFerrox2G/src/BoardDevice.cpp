// The second-generation board's lifecycle: construction, start, stop and removal, Plug
// and Play and power, and the board operations other parts call by slot.
#include <sysferrox2g/BoardDevice.h>
#include <sysferrox2g/ChannelBoard.h>

#include <chips/OneWireRegisters.h>
#include <framework/CameraLinkUart.h>
#include <framework/DmaBuffer.h>
#include <framework/DriverTraits.h>
#include <framework/FirmwareFile.h>
#include <framework/Pool.h>
#include <framework/Support.h>

using namespace fw;

namespace fx2g {

namespace {

constexpr ULONG kBufferAdapterMaximum = 0x40000000;
constexpr ULONG kScratchPageBytes = 4096;
// Channel 0's and channel 1's run bit with their stop command (register 0x2000).
constexpr ULONG kStopEngines = FX2G_RUN_STOP | FX2G_RUN_STOP << FX2G_RUN_BITS_PER_CHANNEL;
static_assert(kStopEngines == 0x80200);
constexpr USHORT kBusMasterBit = 0x4;
// Reads of the bridge, 18 ms apart, before a descriptor fetch that will not stop is
// given up on.
constexpr ULONG kFetchStopPolls = 10;
constexpr fw::LocalBusMailboxRegisters kMailboxRegisters = {
    .control = FX2G_REG_CONTROL,
    .arm = FX2G_MAILBOX_ARM,
    .acknowledge = FX2G_MAILBOX_ACK,
    .status = FX2G_REG_MAILBOX_STATUS,
    .ready = FX2G_MAILBOX_READY,
    .data = FX2G_REG_MAILBOX_DATA,
    .answerMask = 0xFFFF,
};

void Barrier()
{
    KeMemoryBarrier();
}

// The interrupt-enable write as a functor for KeSynchronizeExecution.
class CWriteInterruptEnableCall : public CSyncCall {
public:
    CWriteInterruptEnableCall(CFx2gBoardDevice* board, ULONG word, ULONG keep)
        : board_(board)
        , word_(word)
        , keep_(keep)
    {
    }
    BOOLEAN Run() override
    {
        board_->WriteInterruptEnable(word_, keep_);
        return TRUE;
    }

private:
    CFx2gBoardDevice* board_;
    ULONG word_;
    ULONG keep_;
};

template <class T> void DeletePoolObject(T*& object)
{
    if (object != nullptr)
        object->ScalarDelete(CPoolObject::kDeleteMemory);
    object = nullptr;
}

} // namespace

bool CFx2gBoardDevice::AllocateSlotTables(SlotTables* tables)
{
    const ULONG slots = Model().row.descriptorsPerChannel;
    for (USHORT*& table : tables->table) {
        table = static_cast<USHORT*>(AllocatePool(slots * sizeof(USHORT), true));
        if (table == nullptr) {
            for (USHORT*& made : tables->table) {
                FreePool(made);
                made = nullptr;
            }
            return false;
        }
        RtlFillMemory(table, slots * sizeof(USHORT), 0xFF);
    }
    return true;
}

CFx2gBoardDevice::CFx2gBoardDevice(const KmDeviceBirth& birth, PDEVICE_OBJECT, const SlotTables& tables)
    : fw::CBoardDevice(birth, kFamily)
    , slotTables_ { tables.table[0], tables.table[1] }
    , mailbox_(kMailboxRegisters, &windows_.window[1], GoneFlag())
{
    for (ULONG channel = 0; channel < 2; ++channel) {
        slots_[channel].table = slotTables_[channel];
        slots_[channel].capacity = Model().row.descriptorsPerChannel;
        KeInitializeMutex(&slots_[channel].mutex, 0);
    }
    KeQueryPerformanceCounter(&counterFrequency_);
    channels_ = new CChannelBoard(*this);
    ResetChannelRecords();
}

CFx2gBoardDevice::~CFx2gBoardDevice()
{
    ReleaseStart();
    DeletePoolObject(channels_);
    KeepImage(nullptr, 0);
    for (USHORT*& table : slotTables_) {
        FreePool(table);
        table = nullptr;
    }
}

void CFx2gBoardDevice::ScalarDelete(ULONG flags)
{
    fw::CBoardDevice::ScalarDelete(flags);
}

void CFx2gBoardDevice::KeepImage(PUCHAR image, ULONG length)
{
    if (keptImage_ != nullptr && keptImage_ != image)
        FreePool(keptImage_);
    keptImage_ = image;
    keptLength_ = image != nullptr ? length : 0;
}

volatile ULONG* CFx2gBoardDevice::OneWireLine() const
{
    return windows_.window[1].mapped ? Register(onewire::ONEWIRE_REG_LINE) : nullptr;
}

bool CFx2gBoardDevice::EepromPins(SerialEepromPinRoutine* routine, PVOID* port)
{
    CBridgePinPort* pins = bridgeInitialised_ ? bridge_->GetPinPort(0) : nullptr;
    if (pins == nullptr)
        return false;
    *routine = BridgeEepromPin;
    *port = pins;
    return true;
}

ULONG CFx2gBoardDevice::ReadRegister(ULONG offset) const
{
    return READ_REGISTER_ULONG(Register(offset));
}

void CFx2gBoardDevice::WriteRegister(ULONG offset, ULONG value) const
{
    WRITE_REGISTER_ULONG(Register(offset), value);
    Barrier();
}

// ---------------------------------------------------------------- start

NTSTATUS CFx2gBoardDevice::StartDevice(const PciResources& resources)
{
    resources_ = resources;

    USHORT command = 0;
    NTSTATUS status
        = AccessPciConfig(resources_.lowerDevice, IRP_MN_READ_CONFIG, 0x04, &command, sizeof command);
    if (!NT_SUCCESS(status) || (command & kBusMasterBit) == 0) {
        DbgPrint("%s: PCI Configuration error: device cannot act as a bus master!\n", Model().name);
        return STATUS_UNSUCCESSFUL;
    }
    if (ReadDmaMode())
        dmaMode_ = true;
    queuedStart_ = dmaMode_;

    if (!MapBoardWindows(resources_, &windows_) || windows_.mappedCount != kBoardWindowCount
        || !resources_.interruptFound)
        return STATUS_UNSUCCESSFUL;

    bridgeInitialised_ = true;
    if (!bridge_->Init(&windows_))
        return STATUS_UNSUCCESSFUL;
    bridge_->ResetInterrupts();

    const KIRQL level = static_cast<KIRQL>(resources_.interruptLevel);
    status = IoConnectInterrupt(&interrupt_, InterruptService, this, nullptr, resources_.interruptVector,
        level, level, LevelSensitive, TRUE, static_cast<KAFFINITY>(resources_.interruptAffinity), FALSE);
    if (!NT_SUCCESS(status)) {
        interrupt_ = nullptr;
        return status;
    }
    interruptConnected_ = true;

    // The interrupt routine may already look for a DPC being made (QueueDpc).
    const auto make = [this](Dpc dpc, CDpc::Callback callback) {
        __atomic_store_n(&dpcs_[dpc], new CDpc(this, callback), __ATOMIC_RELEASE);
    };
    make(kChannelDpc, ChannelDpc);
    make(kSerial0Dpc, SerialPortDpc);
    // A one-port model has no DPC for port 1: its interrupt bit is never served.
    if (SerialPorts() > 1)
        make(kSerial1Dpc, SerialPortDpc);
    make(kMailboxDpc, LocalBusDpc);
    make(kStatusADpc, StatusADpc);
    make(kStatusBDpc, StatusBDpc);
    for (int dpc = 0; dpc < kDpcCount; ++dpc)
        if (dpcs_[dpc] == nullptr && (dpc != kSerial1Dpc || SerialPorts() > 1))
            return STATUS_INSUFFICIENT_RESOURCES;

    ULONG mapRegisters = 0;
    PDMA_ADAPTER adapter = GetDmaAdapter(PhysicalDevice(), dma64_, kBufferAdapterMaximum, &mapRegisters);
    if (adapter == nullptr)
        return STATUS_UNSUCCESSFUL;
    SetDmaAdapter(adapter, mapRegisters, dma64_);
    ULONG unused = 0;
    secondAdapter_ = GetDmaAdapter(PhysicalDevice(), false, 0, &unused);
    if (secondAdapter_ == nullptr)
        return STATUS_UNSUCCESSFUL;

    scratchPage_
        = adapter->DmaOperations->AllocateCommonBuffer(adapter, kScratchPageBytes, &scratchBus_, FALSE);
    chainBuffer_ = secondAdapter_->DmaOperations->AllocateCommonBuffer(
        secondAdapter_, Model().row.chainBufferBytes, &chainBus_, FALSE);
    if (scratchPage_ == nullptr || chainBuffer_ == nullptr)
        return STATUS_UNSUCCESSFUL;
    warmPages_.Open();

    blockWriter_ = new fw::CBlockWriter(kBlockWriterRegisters, &windows_.window[1], interrupt_);
    if (blockWriter_ == nullptr)
        return STATUS_NO_MEMORY;
    blockEngine_
        = new CBlockWriteEngine(windows_.window[1].virtualAddress, windows_.window[2].virtualAddress);
    void* engine = AllocatePool(sizeof(CRequestEngine), false);
    if (blockEngine_ == nullptr || engine == nullptr) {
        FreePool(engine);
        return STATUS_NO_MEMORY;
    }
    requests_ = new (engine) CRequestEngine(blockEngine_);
    if (!requests_->Start() || !ReserveStartRequests())
        return STATUS_NO_MEMORY;

    status = CreateLink();
    if (!NT_SUCCESS(status))
        return status;
    linkCreated_ = true;
    SetStarted(true);

    // Every port the model has must come up, its names included: the first that does
    // not fails the start, and the caller releases what was set up.
    for (ULONG port = 0; port < SerialPorts(); ++port) {
        status = StartSerialPort(port);
        if (!NT_SUCCESS(status)) {
            DbgPrint("%sCannot initialize COM port: %i\n", g_driverTraits->banner, static_cast<int>(port));
            return status;
        }
    }
    return STATUS_SUCCESS;
}

bool CFx2gBoardDevice::ReadDmaMode()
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
    const NTSTATUS status
        = RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, Model().parametersKey, table, nullptr, nullptr);
    // Only a number turns the mode on; a string is not one.
    FreePool(value.string);
    return NT_SUCCESS(status) && value.type == REG_DWORD && value.number != 0;
}

// ---------------------------------------------------------------- stop and removal

void CFx2gBoardDevice::ReleaseStart()
{
    SetStarted(false);
    // Channels disarmed first, so no DPC queues another start; the starts still queued
    // let go of their programs; then every object goes, kind B pages back to the
    // adapter before it goes.
    ResetChannelRecords();
    StopIdleChannels();
    if (requests_ != nullptr)
        requests_->DropAll();
    // A kind B start's descriptor fetch may still read the chain and the pages of its
    // program: it ends, and the bridge says so, before either goes.
    StopDescriptorFetch();
    ReleaseAllObjects();
    programs_.RemoveOwned(0, true);
    // Last releases a DPC handed to work items still use the adapter and the warm pages.
    WorkItems().Wait();
    FreeWarmPages();

    if (linkCreated_)
        DeleteLink();
    linkCreated_ = false;

    if (bridgeInitialised_) {
        // A board that is gone takes no more writes.
        if (!Gone()) {
            if (fpgaLoaded_) {
                StopEngines();
                WriteRegister(FX2G_REG_EVENT_SOURCE, FX2G_CONTROL_STOP);
            }
            // Its done bit would hold the line with no request engine to take it, up to
            // the next start's (an interrupt connected before there is one).
            if (blockEngine_ != nullptr)
                blockEngine_->DisableDoneInterrupt();
            bridge_->ResetInterrupts();
        }
        bridgeInitialised_ = false;
    }

    if (interrupt_ != nullptr)
        IoDisconnectInterrupt(interrupt_);
    interrupt_ = nullptr;
    interruptConnected_ = false;

    PDMA_ADAPTER adapter = DmaAdapter();
    if (scratchPage_ != nullptr)
        adapter->DmaOperations->FreeCommonBuffer(
            adapter, kScratchPageBytes, scratchBus_, scratchPage_, FALSE);
    scratchPage_ = nullptr;

    // The request engine's DPC goes with the engine, after the board's own.
    for (CDpc*& dpc : dpcs_)
        DeletePoolObject(dpc);
    // The ports go once neither the interrupt nor their DPC can reach them; their
    // registers are still mapped for the UART to be turned off.
    for (ULONG port = 0; port < kSerialPorts; ++port)
        RemoveSerialPort(port);

    DropEepromImage();
    if (chainBuffer_ != nullptr)
        secondAdapter_->DmaOperations->FreeCommonBuffer(
            secondAdapter_, Model().row.chainBufferBytes, chainBus_, chainBuffer_, FALSE);
    chainBuffer_ = nullptr;
    if (adapter != nullptr)
        adapter->DmaOperations->PutDmaAdapter(adapter);
    SetDmaAdapter(nullptr, 0, false);
    if (secondAdapter_ != nullptr)
        secondAdapter_->DmaOperations->PutDmaAdapter(secondAdapter_);
    secondAdapter_ = nullptr;
    if (requests_ != nullptr) {
        requests_->~CRequestEngine();
        FreePool(requests_);
    }
    requests_ = nullptr;
    FreeStartRequests();
    DeletePoolObject(blockEngine_);
    DeletePoolObject(blockWriter_);
    // A new START may place the windows elsewhere: none is kept across a stop.
    UnmapBoardWindows(&windows_);
    // The firmware went with the engines: a new start loads it again.
    fpgaLoaded_ = false;
    firmwareApplied_ = false;
}

void CFx2gBoardDevice::StopDescriptorFetch()
{
    // A board that left fetches nothing more, and answers nothing.
    if (!bridgeInitialised_ || Gone())
        return;
    bridge_->ResetDmaChannel(1);
    for (ULONG poll = 0; poll < kFetchStopPolls && bridge_->DmaChannelActive(1); ++poll)
        SleepMs(1);
    if (bridge_->DmaChannelActive(1))
        DbgPrint("%s: DMA channel 1 did not stop\n", Model().name);
}

void CFx2gBoardDevice::OnGone()
{
    // Each port ends what waits on it and gives up its COM names now.
    for (ULONG port = 0; port < kSerialPorts; ++port)
        if (CCameraLinkUart* uart = SerialPort(port))
            uart->SurpriseRemove();
    // Every channel disarms; the board takes no register write for it. Queued starts
    // fail, so their waiters end with the board gone.
    ResetChannelRecords();
    if (requests_ != nullptr)
        requests_->DropAll();
    // A local-bus read waiting for the board ends now.
    mailbox_.Abandon();
}

// ---------------------------------------------------------------- dispatch

void CFx2gBoardDevice::OnLastClose()
{
    firmwareApplied_ = false;
    KeepImage(nullptr, 0);
}

void CFx2gBoardDevice::OnPowerDown()
{
    firmwareApplied_ = false;
    fpgaLoaded_ = false;
    // Nothing queued runs on a sleeping board: its waiters end now.
    if (requests_ != nullptr)
        requests_->DropAll();
}

NTSTATUS CFx2gBoardDevice::StartHardware(PCM_RESOURCE_LIST translated)
{
    PciResources resources;
    NTSTATUS status = QueryPciResources(translated, &resources, PhysicalDevice(), LowerDevice());
    if (NT_SUCCESS(status))
        status = StartDevice(resources);
    return status;
}

// ---------------------------------------------------------------- board operations

void CFx2gBoardDevice::ResetBoard()
{
    UCHAR line = 0;
    AccessPciConfig(resources_.lowerDevice, IRP_MN_READ_CONFIG, 0x3C, &line, 1);
    HaltFpga();
    bridge_->StartFpgaConfig();
    AccessPciConfig(resources_.lowerDevice, IRP_MN_WRITE_CONFIG, 0x3C, &line, 1);
    InterlockedExchange(&channelEvents, 0);
    InterlockedExchange(&runDrops, 0);
    InterlockedExchange(&statusA, 0);
    InterlockedExchange(&statusB, 0);
    lastEnable_ = 0;
}

void CFx2gBoardDevice::HaltFpga() { }

void CFx2gBoardDevice::WriteInterruptEnable(ULONG word, ULONG keep)
{
    WriteRegister(FX2G_REG_RUN_ENABLE, word);
    const ULONG now = ReadRegister(FX2G_REG_RUN_ENABLE);
    // A run bit written 1 that already reads 0 ran its whole frame between the write
    // and the read: the interrupt of its drop finds no 1 here to compare, so the drop
    // is counted now or never.
    AtomicOr(&runDrops, static_cast<LONG>((lastEnable_ | word) & ~now & ~keep));
    lastEnable_ = now;
}

void CFx2gBoardDevice::WriteInterruptEnableSynchronized(ULONG word, ULONG keep)
{
    CWriteInterruptEnableCall call(this, word, keep);
    RunSynchronized(interrupt_, call);
}

void CFx2gBoardDevice::StopEngines()
{
    WriteInterruptEnableSynchronized(kStopEngines, 0xFFFFFFFF);
    bridge_->ResetDmaChannel(0);
}

NTSTATUS CFx2gBoardDevice::QueueBlockWrite(ULONG address, const ULONG* data, ULONG length, bool wait)
{
    return requests_ != nullptr ? requests_->QueueBlockWrite(address, data, length, wait)
                                : STATUS_UNSUCCESSFUL;
}

ULONG CFx2gBoardDevice::GetUartClockPeriod()
{
    return 10;
}

int CFx2gBoardDevice::GetTypeText(char* buffer, size_t size)
{
    if (buffer != nullptr && size != 0)
        buffer[0] = 0;
    return 0;
}

LONG CFx2gBoardDevice::GetPlaneChunk()
{
    return -1;
}

ULONG CFx2gBoardDevice::GetDescriptorMaximum()
{
    return 262140;
}

bool CFx2gBoardDevice::UseContiguousPath()
{
    return false;
}

// ---------------------------------------------------------------- the channel engine's hooks

void CFx2gBoardDevice::StartNextProgram(ULONG) { }

void CFx2gBoardDevice::EndOfFrameHook(ULONG) { }

void CFx2gBoardDevice::ChannelDpc(PVOID owner, ULONG, PVOID, PVOID)
{
    auto* self = static_cast<CFx2gBoardDevice*>(owner);
    const auto events = static_cast<ULONG>(AtomicTake(&self->channelEvents));
    const auto drops = static_cast<ULONG>(AtomicTake(&self->runDrops));
    self->OnChannelWork(events, drops);
}

void CFx2gBoardDevice::StatusADpc(PVOID owner, ULONG, PVOID, PVOID)
{
    auto* self = static_cast<CFx2gBoardDevice*>(owner);
    self->OnStatusWord(true, static_cast<ULONG>(AtomicTake(&self->statusA)));
}

void CFx2gBoardDevice::StatusBDpc(PVOID owner, ULONG, PVOID, PVOID)
{
    auto* self = static_cast<CFx2gBoardDevice*>(owner);
    self->OnStatusWord(false, static_cast<ULONG>(AtomicTake(&self->statusB)));
}

// ---------------------------------------------------------------- the model

CModelBoardDevice::CModelBoardDevice(
    const KmDeviceBirth& birth, PDEVICE_OBJECT physicalDevice, const SlotTables& tables)
    : CFx2gBoardDevice(birth, physicalDevice, tables)
{
    if (Model().row.bridge == BridgeKind::PciBridge)
        SetBridge(&pciBridge_);
    SetDma64(Model().row.dma64);
}

void CModelBoardDevice::ScalarDelete(ULONG flags)
{
    // The bridge and its pin ports die with the object, before the device goes.
    CFx2gBoardDevice::ScalarDelete(flags);
}

void CModelBoardDevice::HaltFpga()
{
    if (Bridge()->IsFpgaDone())
        WriteRegister(FX2G_REG_EVENT_SOURCE, FX2G_CONTROL_HALT);
}

ULONG CModelBoardDevice::GetUartClockPeriod()
{
    return Model().row.uartClockPeriodNs;
}

int CModelBoardDevice::GetTypeText(char* buffer, size_t size)
{
    const std::string_view text = Model().row.typeText;
    return FormatString(buffer, size, "%.*s", static_cast<int>(text.size()), text.data());
}

LONG CModelBoardDevice::GetPlaneChunk()
{
    // A model without a limit answers as the base board does.
    return Model().row.planeChunk != 0 ? static_cast<LONG>(Model().row.planeChunk)
                                       : CFx2gBoardDevice::GetPlaneChunk();
}

ULONG CModelBoardDevice::GetDescriptorMaximum()
{
    return Model().row.descriptorMaximum;
}

bool CModelBoardDevice::UseContiguousPath()
{
    return Model().row.contiguousPath;
}

} // namespace fx2g
