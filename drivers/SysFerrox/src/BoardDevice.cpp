// The first-generation board's lifecycle: construction, start, and the release that
// STOP, REMOVE and a failed start run.
#include <sysferrox/BoardDevice.h>

#include <chips/BusBridgeRegisters.h>
#include <chips/OneWireRegisters.h>
#include <framework/DmaBuffer.h>
#include <framework/DriverTraits.h>
#include <framework/FirmwareFile.h>
#include <framework/Pool.h>
#include <framework/Support.h>

using namespace fw;
using namespace regblock;

namespace fx1g {

namespace {

// Brings a board up in StartDevice and takes it down in ReleaseStart. The start gains its
// resources step by step, the interrupt before the DPCs and the link last, and a failing step
// returns at once without undoing the earlier ones. ReleaseStart finds what there is by the flags
// and pointers the start left and clears them, so that it may run after a partial start or a
// second time. The register helpers index the mapped windows without a check, so their callers
// must know that the window is there.
constexpr ULONG kBufferAdapterMaximum = 0x40000000;
constexpr ULONG kScratchPageBytes = 4096;
// Bit 2 of the PCI command register, which lets the device start transfers of its own.
constexpr USHORT kBusMasterBit = 0x4;
constexpr ULONG kAllBits = 0xFFFFFFFF;

// Takes the pointer by reference to clear it in the owner, so that a repeated release skips the
// object; null is accepted.
template <class T> void DeletePoolObject(T*& object)
{
    if (object != nullptr)
        object->ScalarDelete(CPoolObject::kDeleteMemory);
    object = nullptr;
}

} // namespace

// Each word maps 32 slots, so after the fill and the cleared bit the first word is 0xFFFFFFFE. The
// caller owns the result until it hands it to the constructor; the destructor frees it.
ULONG* CGen1BoardDevice::AllocateDescriptorMap()
{
    const ULONG bytes = Build().row.mapWords * sizeof(ULONG);
    auto* map = static_cast<ULONG*>(AllocatePool(bytes, true));
    if (map == nullptr)
        return nullptr;
    RtlFillMemory(map, bytes, 0xFF);
    map[0] &= ~1u; // slot 0 is the idle descriptor's
    return map;
}

// The pin port is given the address of windows_, which is still empty here and is filled by
// StartDevice.
CGen1BoardDevice::CGen1BoardDevice(const KmDeviceBirth& birth, ULONG* descriptorMap)
    : fw::CBoardDevice(birth, kFamily)
    , eepromPort_(&windows_, static_cast<ULONG>(RB_REG_CONTROL))
    , descriptorMap_(descriptorMap)
{
}

CGen1BoardDevice::~CGen1BoardDevice()
{
    // First, because it stops the interrupt routine and the DPCs before the memory below goes.
    ReleaseStart();
    KeepBitstream(nullptr, 0);
    FreePool(descriptorMap_);
    descriptorMap_ = nullptr;
}

void CGen1BoardDevice::ScalarDelete(ULONG flags)
{
    fw::CBoardDevice::ScalarDelete(flags);
}

// Null while the register window is not mapped, that is before a start and after a release.
volatile ULONG* CGen1BoardDevice::OneWireLine() const
{
    return windows_.window[FX1G_WINDOW_REGISTERS].mapped
        ? windows_.window[FX1G_WINDOW_REGISTERS].Register(onewire::ONEWIRE_REG_LINE)
        : nullptr;
}

bool CGen1BoardDevice::EepromPins(SerialEepromPinRoutine* routine, PVOID* port)
{
    // On false neither output is written.
    if (!windows_.window[FX1G_WINDOW_BRIDGE].mapped)
        return false;
    *routine = BridgeEepromPin;
    *port = &eepromPort_;
    return true;
}

ULONG CGen1BoardDevice::ReadRegister(ULONG offset) const
{
    return READ_REGISTER_ULONG(windows_.window[FX1G_WINDOW_REGISTERS].Register(offset));
}

void CGen1BoardDevice::WriteRegister(ULONG offset, ULONG value) const
{
    WRITE_REGISTER_ULONG(windows_.window[FX1G_WINDOW_REGISTERS].Register(offset), value);
    // Keeps this write ahead of the memory accesses that follow it on this processor.
    KeMemoryBarrier();
}

ULONG CGen1BoardDevice::ReadBridge(ULONG offset) const
{
    return READ_REGISTER_ULONG(windows_.window[FX1G_WINDOW_BRIDGE].Register(offset));
}

void CGen1BoardDevice::WriteBridge(ULONG offset, ULONG value) const
{
    WRITE_REGISTER_ULONG(windows_.window[FX1G_WINDOW_BRIDGE].Register(offset), value);
    KeMemoryBarrier();
}

void CGen1BoardDevice::WriteDma0Command(UCHAR command) const
{
    // A byte access, so that the neighbouring bytes of the same register word stay as they are.
    WRITE_REGISTER_UCHAR(windows_.window[FX1G_WINDOW_BRIDGE].virtualAddress + RB_REG_DMA_COMMAND, command);
    KeMemoryBarrier();
}

UCHAR CGen1BoardDevice::ReadDma0Command() const
{
    return READ_REGISTER_UCHAR(windows_.window[FX1G_WINDOW_BRIDGE].virtualAddress + RB_REG_DMA_COMMAND);
}

// ---------------------------------------------------------------- start

NTSTATUS CGen1BoardDevice::StartHardware(PCM_RESOURCE_LIST translated)
{
    PciResources resources;
    NTSTATUS status = QueryPciResources(translated, &resources, PhysicalDevice(), LowerDevice());
    if (NT_SUCCESS(status))
        status = StartDevice(resources);
    return status;
}

NTSTATUS CGen1BoardDevice::StartDevice(const PciResources& resources)
{
    resources_ = resources;
    USHORT command = 0;
    NTSTATUS status
        = AccessPciConfig(resources_.lowerDevice, IRP_MN_READ_CONFIG, 0x04, &command, sizeof command);
    // A failed read counts as a missing bit: without bus mastering the board could not run its
    // DMA.
    if (!NT_SUCCESS(status) || (command & kBusMasterBit) == 0) {
        DbgPrint("%sPCI Configuration error: device cannot act as a bus master!\n", Build().messagePrefix);
        return STATUS_UNSUCCESSFUL;
    }
    dmaMode_ = ReadDmaMode();

    // All windows are required, since the register helpers and the write engine use them
    // unchecked.
    if (!MapBoardWindows(resources_, &windows_) || windows_.mappedCount != FX1G_WINDOW_COUNT
        || !resources_.interruptFound)
        return STATUS_UNSUCCESSFUL;

    // Set before the first bridge write, so that a failure in any later step makes ReleaseStart
    // silence the bridge.
    bridgePrepared_ = true;
    // The bridge's interrupts go off before the routine is connected, as nothing the routine would
    // hand work to exists yet.
    WriteBridge(RB_REG_INTERRUPT, 0);
    const KIRQL level = static_cast<KIRQL>(resources_.interruptLevel);
    // The vector is shared (TRUE), so the routine can be called for another device's interrupt as
    // soon as this succeeds, before MakeDeferred has run.
    status = IoConnectInterrupt(&interrupt_, InterruptService, this, nullptr, resources_.interruptVector,
        level, level, LevelSensitive, TRUE, static_cast<KAFFINITY>(resources_.interruptAffinity), FALSE);
    if (!NT_SUCCESS(status)) {
        interrupt_ = nullptr;
        return status;
    }
    interruptConnected_ = true;

    // A DPC or timer the pool could not give would leave a hole the interrupt routine
    // and the release step into: the start fails instead.
    if (!MakeDeferred())
        return STATUS_INSUFFICIENT_RESOURCES;

    ULONG mapRegisters = 0;
    PDMA_ADAPTER adapter = GetDmaAdapter(PhysicalDevice(), false, kBufferAdapterMaximum, &mapRegisters);
    if (adapter == nullptr)
        return STATUS_UNSUCCESSFUL;
    // Stored at once, so that ReleaseStart can return the adapter if a later step fails.
    SetDmaAdapter(adapter, mapRegisters, false);

    typeCode_ = TypeCodeOf(resources_.vendorId, resources_.deviceId);
    // The device-side address, scratchBus_, becomes the target of the idle descriptor in
    // ConfigureFpga.
    scratchPage_
        = adapter->DmaOperations->AllocateCommonBuffer(adapter, kScratchPageBytes, &scratchBus_, FALSE);
    if (scratchPage_ == nullptr)
        return STATUS_UNSUCCESSFUL;

    // The link comes last, so that the name appears only when the rest is in place.
    status = CreateLink();
    if (!NT_SUCCESS(status))
        return status;
    linkCreated_ = true;
    SetStarted(true);
    return STATUS_SUCCESS;
}

bool CGen1BoardDevice::MakeDeferred()
{
    // The interrupt routine may already look for a DPC being made (QueueDpc).
    const auto make = [this](Dpc dpc, CDpc::Callback callback) {
        // The release store publishes the pointer after the constructor's writes, so a reader on
        // another processor does not meet a half-built DPC.
        __atomic_store_n(&dpcs_[dpc], new CDpc(this, callback), __ATOMIC_RELEASE);
    };
    make(kChannelDpc, ChannelDpc);
    make(kSerial0Dpc, SerialPortDpc);
    make(kSerial1Dpc, SerialPortDpc);
    make(kStatusADpc, StatusADpc);
    make(kStatusBDpc, StatusBDpc);
    for (CTimer*& timer : timers_)
        timer = new CTimer(this, ChannelTimeout);
    // The board write engine and its transfer DPC, run by the framework's request engine.
    writeEngine_ = new CBlockWriteEngine(windows_.window[FX1G_WINDOW_REGISTERS].virtualAddress,
        windows_.window[FX1G_WINDOW_DATA].virtualAddress, bwe::BWE_ASK_READY);
    // The engine is built in raw pool memory, which is why ReleaseStart calls its destructor and
    // FreePool separately.
    void* engine = AllocatePool(sizeof(CRequestEngine), false);
    if (writeEngine_ != nullptr && engine != nullptr)
        __atomic_store_n(&requests_, new (engine) CRequestEngine(writeEngine_), __ATOMIC_RELEASE);
    else
        FreePool(engine);
    // Failures are gathered here after everything was tried. Nothing is undone on false;
    // ReleaseStart deletes whatever was made.
    for (CDpc* dpc : dpcs_)
        if (dpc == nullptr)
            return false;
    for (CTimer* timer : timers_)
        if (timer == nullptr)
            return false;
    return requests_ != nullptr && requests_->Start();
}

bool CGen1BoardDevice::ReadDmaMode()
{
    RegistryValue value;
    ULONG fallback = 0;
    // The second, zeroed entry ends the table for RtlQueryRegistryValues.
    RTL_QUERY_REGISTRY_TABLE table[2] {};
    table[0].QueryRoutine = QueryRegistryValueCallback;
    table[0].Name = const_cast<PWSTR>(u"DMAMODE");
    table[0].EntryContext = &value;
    table[0].DefaultType = REG_DWORD;
    table[0].DefaultData = &fallback;
    table[0].DefaultLength = sizeof fallback;
    const NTSTATUS status
        = RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, Build().parametersKey, table, nullptr, nullptr);
    FreePool(value.string);
    // A missing value takes the default 0 and so reads as off, as does a value of another type or
    // a failed query.
    return NT_SUCCESS(status) && value.type == REG_DWORD && value.number != 0;
}

// ---------------------------------------------------------------- release

void CGen1BoardDevice::ReleaseStart()
{
    SetStarted(false);
    // Whoever waits for a board write ends now; then every object of every owner.
    if (requests_ != nullptr)
        requests_->DropAll();
    ReleaseAllObjects();
    // Work items may still use the objects released below, so they have to finish first.
    WorkItems().Wait();

    if (linkCreated_)
        DeleteLink();
    linkCreated_ = false;

    // Quiet first: the board's interrupts and DMA off while the routine is still
    // connected, then disconnected, then no DPC left queued or running. Only then may
    // what they use go. A board that left takes no writes.
    if (bridgePrepared_) {
        if (!Gone() && windows_.window[FX1G_WINDOW_BRIDGE].mapped) {
            // Gen1ChannelControlWrite works under the interrupt's synchronisation and therefore
            // needs the interrupt still connected.
            if (interruptConnected_)
                Gen1ChannelControlWrite(FX1G_CHANNELS_STOP, kAllBits);
            // Clears just the DMA channel 0 enable; the remaining sources go off with the zero
            // written last.
            WriteBridge(RB_REG_INTERRUPT, ReadBridge(RB_REG_INTERRUPT) & ~RB_INT_DMA0_ENABLE);
            WriteDma0Command(0);
            WriteDma0Command(RB_DMA_CMD_CLEAR);
            if (windows_.window[FX1G_WINDOW_REGISTERS].mapped)
                WriteRegister(FX1G_REG_CONTROL, FX1G_CONTROL_STOP);
            WriteBridge(RB_REG_INTERRUPT, 0);
        }
        bridgePrepared_ = false;
    }
    // Returns only when the routine is no longer running, so no new DPC can be queued from it
    // afterwards.
    if (interrupt_ != nullptr)
        IoDisconnectInterrupt(interrupt_);
    interrupt_ = nullptr;
    interruptConnected_ = false;
    // Waits for the DPCs already queued. Before the disconnect it would be of no use, since the
    // routine could queue more.
    KeFlushQueuedDpcs();

    for (CTimer*& timer : timers_) {
        if (timer != nullptr)
            timer->Cancel();
        DeletePoolObject(timer);
    }
    for (CDpc*& dpc : dpcs_)
        DeletePoolObject(dpc);
    // The request engine was given the write engine, so it goes first.
    if (requests_ != nullptr) {
        requests_->~CRequestEngine();
        FreePool(requests_);
    }
    requests_ = nullptr;
    DeletePoolObject(writeEngine_);

    PDMA_ADAPTER adapter = DmaAdapter();
    // The common buffer has to go back through the adapter it came from, hence before
    // PutDmaAdapter. A scratch page exists only if an adapter does.
    if (scratchPage_ != nullptr)
        adapter->DmaOperations->FreeCommonBuffer(
            adapter, kScratchPageBytes, scratchBus_, scratchPage_, FALSE);
    scratchPage_ = nullptr;
    DropEepromImage();
    if (adapter != nullptr)
        adapter->DmaOperations->PutDmaAdapter(adapter);
    SetDmaAdapter(nullptr, 0, false);
    UnmapBoardWindows(&windows_);
    // The logic went with the stop: a new start configures it again.
    firmwareApplied_ = false;
    dma0Running_ = false;
}

void CGen1BoardDevice::OnGone()
{
    // Board writes waiting for the board end now.
    if (requests_ != nullptr)
        requests_->DropAll();
}

void CGen1BoardDevice::OnPowerDown()
{
    // Power loss clears the logic; with the flag down, the next ApplyFirmwareImage configures the
    // board again instead of returning early.
    firmwareApplied_ = false;
    dma0Running_ = false;
    if (requests_ != nullptr)
        requests_->DropAll();
}

void CGen1BoardDevice::OnLastClose()
{
    // The next user has to supply the firmware again, so a bitstream still waiting is dropped as
    // well.
    firmwareApplied_ = false;
    KeepBitstream(nullptr, 0);
}

// Takes ownership of the new bitstream and frees the previous one, unless both are the same
// buffer. Null just drops what is kept, and the length is then 0 whatever was passed.
void CGen1BoardDevice::KeepBitstream(PUCHAR bitstream, ULONG length)
{
    if (keptBitstream_ != nullptr && keptBitstream_ != bitstream)
        FreePool(keptBitstream_);
    keptBitstream_ = bitstream;
    keptLength_ = bitstream != nullptr ? length : 0;
}

void CGen1BoardDevice::ResetEventSources()
{
    for (LONG& source : eventSources_)
        source = -1;
}

} // namespace fx1g
