// The Rundel-Novik board's lifecycle: construction, start, stop and removal, power, the
// last close, and its register access.
#include <sysrundelnovik/RundelNovikBoard.h>

#include <chips/OneWireRegisters.h>
#include <framework/DmaBuffer.h>
#include <framework/DriverTraits.h>
#include <framework/Pool.h>
#include <framework/Support.h>

using namespace fw;
using namespace regblock;

namespace rn {

namespace {

constexpr USHORT kBusMasterBit = 0x4;
constexpr ULONG kAdapterMaximum = 0x40000000;
constexpr ULONG kCommonBufferBytes = 4096;

template <class T> void DeletePoolObject(T*& object)
{
    if (object != nullptr)
        object->ScalarDelete(CPoolObject::kDeleteMemory);
    object = nullptr;
}

// A register write as a functor for the interrupt's synchronisation.
class CWriteRegisterCall : public CSyncCall {
public:
    CWriteRegisterCall(const CRundelNovikBoard* board, ULONG offset, ULONG value)
        : board_(board)
        , offset_(offset)
        , value_(value)
    {
    }
    BOOLEAN Run() override
    {
        board_->WriteRegister(offset_, value_);
        return TRUE;
    }

private:
    const CRundelNovikBoard* board_;
    ULONG offset_;
    ULONG value_;
};

} // namespace

UCHAR CRundelBridge::Dma0Command() const
{
    return READ_REGISTER_UCHAR(
        reinterpret_cast<volatile UCHAR*>(Register(static_cast<ULONG>(RB_REG_DMA_COMMAND))));
}

void CRundelBridge::SetDma0Command(UCHAR command) const
{
    WRITE_REGISTER_UCHAR(
        reinterpret_cast<volatile UCHAR*>(Register(static_cast<ULONG>(RB_REG_DMA_COMMAND))), command);
    KeMemoryBarrier();
}

CRundelNovikBoard::CRundelNovikBoard(const KmDeviceBirth& birth, PDEVICE_OBJECT)
    : fw::CBoardDevice(birth, rn::Family())
{
    KeInitializeSpinLock(&channelLock_);
}

CRundelNovikBoard::~CRundelNovikBoard()
{
    ReleaseHardware();
    FreeBitstream();
}

// ---------------------------------------------------------------- start

NTSTATUS CRundelNovikBoard::StartHardware(PCM_RESOURCE_LIST translated)
{
    PciResources resources;
    NTSTATUS status = QueryPciResources(translated, &resources, PhysicalDevice(), LowerDevice());
    if (NT_SUCCESS(status))
        status = StartDevice(resources);
    return status;
}

NTSTATUS CRundelNovikBoard::StartDevice(const PciResources& resources)
{
    // 1-3: the resources, bus mastering, the location (kept in the record for 0xC10).
    resources_ = resources;
    USHORT command = 0;
    NTSTATUS status
        = AccessPciConfig(resources_.lowerDevice, IRP_MN_READ_CONFIG, 0x04, &command, sizeof command);
    if (!NT_SUCCESS(status) || (command & kBusMasterBit) == 0) {
        DbgPrint("%sPCI Configuration error: device cannot act as a bus master!\n", Driver().prefix.data());
        return STATUS_UNSUCCESSFUL;
    }

    // 4-5: three windows (a fourth range is not mapped) and an interrupt.
    if (!MapBoardWindows(resources_, &windows_) || windows_.mappedCount != kBoardWindowCount
        || !resources_.interruptFound || !bridge_.Init(&windows_))
        return STATUS_UNSUCCESSFUL;

    // 6: the bridge quiet before the line is connected.
    hardwareSetUp_ = true;
    bridge_.Set(static_cast<ULONG>(RB_REG_INTERRUPT), 0);
    const KIRQL level = static_cast<KIRQL>(resources_.interruptLevel);
    status = IoConnectInterrupt(&interrupt_, InterruptService, this, nullptr, resources_.interruptVector,
        level, level, LevelSensitive, TRUE, static_cast<KAFFINITY>(resources_.interruptAffinity), FALSE);
    if (!NT_SUCCESS(status)) {
        interrupt_ = nullptr;
        return status;
    }

    // 7: the DPCs (the transfer DPC is the request engine's, made with it below).
    const auto make = [this](Dpc dpc, CDpc::Callback callback) {
        __atomic_store_n(&dpcs_[dpc], new CDpc(this, callback), __ATOMIC_RELEASE);
    };
    make(kChannelDpc, ChannelDpc);
    make(kTriggerDpc, TriggerDpc);
    make(kFlashDpc, FlashDpc);
    blockEngine_ = new CBlockWriteEngine(windows_.window[RN_WINDOW_REGISTERS].virtualAddress,
        windows_.window[RN_WINDOW_DATA].virtualAddress, RN_BLOCK_WRITE);
    void* engine = AllocatePool(sizeof(CRequestEngine), false);
    if (blockEngine_ == nullptr || engine == nullptr) {
        FreePool(engine);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    __atomic_store_n(&requests_, new (engine) CRequestEngine(blockEngine_), __ATOMIC_RELEASE);
    if (!requests_->Start())
        return STATUS_INSUFFICIENT_RESOURCES;
    for (CDpc* dpc : dpcs_)
        if (dpc == nullptr)
            return STATUS_INSUFFICIENT_RESOURCES;

    // 8: the buffers' adapter; fewer map registers than its 0x40000 only says so
    // (GetDmaAdapter prints it).
    ULONG mapRegisters = 0;
    PDMA_ADAPTER adapter = GetDmaAdapter(PhysicalDevice(), false, kAdapterMaximum, &mapRegisters);
    if (adapter == nullptr)
        return STATUS_UNSUCCESSFUL;
    SetDmaAdapter(adapter, mapRegisters, false);

    // 9: the model code.
    modelCode_ = ModelCodeOf(Driver(), resources_.vendorId, resources_.deviceId);

    // 10: the common buffer.
    commonBuffer_
        = adapter->DmaOperations->AllocateCommonBuffer(adapter, kCommonBufferBytes, &commonBus_, FALSE);
    if (commonBuffer_ == nullptr)
        return STATUS_UNSUCCESSFUL;

    // 11: the link; the board is started once it is there.
    status = CreateLink();
    if (NT_SUCCESS(status))
        SetStarted(true);
    return status;
}

// ---------------------------------------------------------------- stop and removal

// Every step checks and clears its own flag: STOP and then REMOVE both release, and a
// failed start releases what it got.
void CRundelNovikBoard::ReleaseHardware()
{
    SetStarted(false);
    // Waiters on board-memory writes end before the engine goes.
    if (requests_ != nullptr)
        requests_->DropAll();
    ReleaseAllObjects();
    WorkItems().Wait();

    if (LinkCreated())
        DeleteLink();

    if (hardwareSetUp_) {
        // A board that left takes no more writes.
        if (!Gone()) {
            WriteChannelControl(RN_CHANNEL_STOP_ALL);
            bridge_.Set(static_cast<ULONG>(RB_REG_INTERRUPT),
                bridge_.Get(static_cast<ULONG>(RB_REG_INTERRUPT)) & ~RB_INT_DMA0_ENABLE);
            bridge_.SetDma0Command(RN_DMA0_STOP);
            bridge_.SetDma0Command(RN_DMA0_CLEAR);
            WriteRegister(static_cast<ULONG>(RN_REG_CONNECTOR), RN_CONNECTOR_STOP);
            bridge_.Set(static_cast<ULONG>(RB_REG_INTERRUPT), 0);
        }
        hardwareSetUp_ = false;
    }

    if (interrupt_ != nullptr)
        IoDisconnectInterrupt(interrupt_);
    interrupt_ = nullptr;

    PDMA_ADAPTER adapter = DmaAdapter();
    if (commonBuffer_ != nullptr)
        adapter->DmaOperations->FreeCommonBuffer(
            adapter, kCommonBufferBytes, commonBus_, commonBuffer_, FALSE);
    commonBuffer_ = nullptr;

    for (CDpc*& dpc : dpcs_)
        DeletePoolObject(dpc);
    if (requests_ != nullptr) {
        requests_->~CRequestEngine();
        FreePool(requests_);
    }
    requests_ = nullptr;
    DeletePoolObject(blockEngine_);

    if (adapter != nullptr)
        adapter->DmaOperations->PutDmaAdapter(adapter);
    SetDmaAdapter(nullptr, 0, false);
    // A new START may place the windows elsewhere: none is kept across a stop.
    UnmapBoardWindows(&windows_);
    // The idle loop goes with the stopped DMA channel.
    idleLoop_ = false;
}

void CRundelNovikBoard::OnGone()
{
    // Writes to board memory end now; the board answers nothing more.
    if (requests_ != nullptr)
        requests_->DropAll();
}

void CRundelNovikBoard::OnPowerDown()
{
    // The FPGA loses its design with the power: the next 0x80E loads it again.
    fpgaConfigured_ = false;
    idleLoop_ = false;
    if (requests_ != nullptr)
        requests_->DropAll();
}

void CRundelNovikBoard::OnLastClose()
{
    fpgaConfigured_ = false;
    FreeBitstream();
}

void CRundelNovikBoard::FreeBitstream()
{
    FreePool(bitstream_);
    bitstream_ = nullptr;
    bitstreamLength_ = 0;
}

bool CRundelNovikBoard::StoreBitstream(const void* data, ULONG length)
{
    FreeBitstream();
    bitstream_ = static_cast<PUCHAR>(AllocatePool(length, true));
    if (bitstream_ == nullptr)
        return false;
    RtlCopyMemory(bitstream_, data, length);
    bitstreamLength_ = length;
    return true;
}

// ---------------------------------------------------------------- registers

volatile ULONG* CRundelNovikBoard::OneWireLine() const
{
    const BoardWindow& window = windows_.window[RN_WINDOW_REGISTERS];
    return window.Holds(onewire::ONEWIRE_REG_LINE, 4) ? window.Register(onewire::ONEWIRE_REG_LINE) : nullptr;
}

ULONG CRundelNovikBoard::ReadRegister(ULONG offset) const
{
    return READ_REGISTER_ULONG(windows_.window[RN_WINDOW_REGISTERS].Register(offset));
}

void CRundelNovikBoard::WriteRegister(ULONG offset, ULONG value) const
{
    WRITE_REGISTER_ULONG(windows_.window[RN_WINDOW_REGISTERS].Register(offset), value);
    KeMemoryBarrier();
}

void CRundelNovikBoard::Synchronized(CSyncCall& call)
{
    if (!RunSynchronized(interrupt_, call))
        call.Run();
}

void CRundelNovikBoard::WriteChannelControl(ULONG value)
{
    CWriteRegisterCall call(this, static_cast<ULONG>(RN_REG_CHANNEL_CONTROL), value);
    Synchronized(call);
}

} // namespace rn
