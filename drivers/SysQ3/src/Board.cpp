// The Q3 board's lifecycle: construction, start and stop as the framework's hooks, and
// the board operations the firmware and the requests call.
#include <sysq3/Q3Board.h>

#include <chips/OneWireRegisters.h>
#include <framework/DmaBuffer.h>
#include <framework/DriverTraits.h>
#include <framework/Pool.h>
#include <framework/Support.h>

using namespace fw;

namespace q3 {

namespace {

// The largest map length asked of the DMA adapter, 0x40000000 bytes or 1 GiB.
constexpr ULONG kAdapterMaximum = 0x40000000;
// One page. StartDevice allocates and ReleaseStart frees the common buffer with this same
// constant, because FreeCommonBuffer must be given the length that was allocated.
constexpr ULONG kCommonBufferBytes = 4096;
constexpr USHORT kBusMasterBit = 0x4;
constexpr ULONG kBlockPolls = 100;

constexpr fw::LocalBusMailboxRegisters kMailboxRegisters = {
    .control = Q3_REG_CONTROL,
    .arm = Q3_MAILBOX_ARM,
    .acknowledge = Q3_MAILBOX_ACK,
    .status = Q3_REG_MAILBOX_STATUS,
    .ready = Q3_MAILBOX_READY,
    .data = Q3_REG_MAILBOX_DATA,
    .answerMask = Q3_MAILBOX_ANSWER_MASK,
};

// Takes the pointer by reference and leaves it null, so a second call does nothing. That is what
// lets ReleaseStart run twice or after a partial start.
template <class T> void DeletePoolObject(T*& object)
{
    if (object != nullptr)
        object->ScalarDelete(CPoolObject::kDeleteMemory);
    object = nullptr;
}

// The enable write as a functor for KeSynchronizeExecution.
class CIsrSyncCall : public CSyncCall {
public:
    // Holds the arguments of one enable write. The object can live on the caller's stack, since
    // KeSynchronizeExecution returns only after the routine has run.
    CIsrSyncCall(CQ3Board* board, ULONG value, ULONG mask, ULONG engine)
        : board_(board)
        , value_(value)
        , mask_(mask)
        , engine_(engine)
    {
    }
    // Runs at the interrupt's synchronisation level with its spin lock held, so nothing reached
    // from here may wait or touch paged memory.
    BOOLEAN Run() override
    {
        board_->WriteInterruptEnable(value_, mask_, engine_);
        return TRUE;
    }

private:
    CQ3Board* board_;
    ULONG value_;
    ULONG mask_;
    ULONG engine_;
};

} // namespace

// The mailbox gets the address of the register window's slot before anything is mapped. That works
// because windows_ is a member filled in place: the slot stays put while StartDevice and
// ReleaseStart change what it describes.
CQ3Board::CQ3Board(const KmDeviceBirth& birth, PDEVICE_OBJECT)
    : fw::CBoardDevice(birth, kFamily)
    , mailbox_(kMailboxRegisters, &windows_.window[Q3_WINDOW_REGISTERS], GoneFlag())
{
}

// ReleaseStart leaves the kept firmware image alone, because the image outlives a stop, so it is
// freed separately here.
CQ3Board::~CQ3Board()
{
    ReleaseStart();
    KeepImage(nullptr, 0);
}

void CQ3Board::ScalarDelete(ULONG flags)
{
    fw::CBoardDevice::ScalarDelete(flags);
}

// Frees the previous image unless the same pointer is handed in again, which would otherwise leave
// keptImage_ pointing at freed pool. A null image always gets length 0, whatever the caller
// passed.
void CQ3Board::KeepImage(PUCHAR image, ULONG length)
{
    if (keptImage_ != nullptr && keptImage_ != image)
        FreePool(keptImage_);
    keptImage_ = image;
    keptLength_ = image != nullptr ? length : 0;
}

// Does not test that the window is mapped, so it may be called only between a successful mapping
// in StartDevice and the unmapping in ReleaseStart.
ULONG CQ3Board::ReadRegister(ULONG offset) const
{
    return READ_REGISTER_ULONG(windows_.window[Q3_WINDOW_REGISTERS].Register(offset));
}

// Needs a mapped window, as ReadRegister does. The barrier orders the write against later accesses
// of this processor; it does not wait for the device to receive it.
void CQ3Board::WriteRegister(ULONG offset, ULONG value) const
{
    WRITE_REGISTER_ULONG(windows_.window[Q3_WINDOW_REGISTERS].Register(offset), value);
    KeMemoryBarrier();
}

// On a two-engine board, channel 3 of a per-channel register gives offset + 0x40000 + 0x1000 and
// channel 2 gives offset + 0x40000. With one engine, channel 3 gives offset + 0x1000. Registers
// outside the list have one copy per engine, so channels 2 and 3 share it.
ULONG CQ3Board::GetChannelRegister(ULONG channel, ULONG offset)
{
    ULONG address = offset + GetEngineRegisterBase(channel);
    switch (offset) {
    case Q3_REG_FIRST_DESCRIPTOR:
    case Q3_REG_CHANNEL_AUX:
    case Q3_REG_CHANNEL_EVENTS:
    case Q3_REG_PROGRAM_START:
        if (channel % 2 != 0)
            address += static_cast<ULONG>(Q3_CHANNEL_STRIDE);
        break;
    default:
        break;
    }
    return address;
}

volatile ULONG* CQ3Board::OneWireLine() const
{
    const BoardWindow& window = windows_.window[Q3_WINDOW_REGISTERS];
    return window.mapped ? window.Register(static_cast<ULONG>(Q3_REG_ONEWIRE)) : nullptr;
}

// The pins belong to the bridge object, so they are offered only while it is initialised. On false
// the two outputs are left as they were.
bool CQ3Board::EepromPins(SerialEepromPinRoutine* routine, PVOID* port)
{
    CBridgePinPort* pins = bridgeInitialised_ ? bridge_.GetPinPort(0) : nullptr;
    if (pins == nullptr)
        return false;
    *routine = BridgeEepromPin;
    *port = pins;
    return true;
}

int CQ3Board::GetTypeText(char* buffer, size_t size) const
{
    // A string_view need not end in a zero, so the length is passed as the precision of the
    // format.
    const std::string_view text = Model().row.typeText;
    return FormatString(buffer, size, "%.*s", static_cast<int>(text.size()), text.data());
}

// ---------------------------------------------------------------- start

NTSTATUS CQ3Board::StartHardware(PCM_RESOURCE_LIST translated)
{
    PciResources resources;
    NTSTATUS status = QueryPciResources(translated, &resources, PhysicalDevice(), LowerDevice());
    if (NT_SUCCESS(status))
        status = StartDevice(resources);
    return status;
}

// The early returns undo nothing themselves. Each resource is put in its member or flag as soon as
// it exists, and ReleaseStart reads those to find what to undo. A new step added here needs the
// same treatment there.
NTSTATUS CQ3Board::StartDevice(const PciResources& resources)
{
    resources_ = resources;

    // Offset 0x04 of PCI configuration space is the command register, and bit 2 is its bus-master
    // enable. Without it the board could not reach the common buffer or run its transfers.
    USHORT command = 0;
    NTSTATUS status
        = AccessPciConfig(resources_.lowerDevice, IRP_MN_READ_CONFIG, 0x04, &command, sizeof command);
    if (!NT_SUCCESS(status) || (command & kBusMasterBit) == 0) {
        for (unsigned i = 0; i < Model().row.busMasterMessages; ++i)
            DbgPrint(
                "%sPCI Configuration error: device cannot act as a bus master!\n", Model().messagePrefix);
        return STATUS_UNSUCCESSFUL;
    }

    if (!MapBoardWindows(resources_, &windows_) || windows_.mappedCount < Q3_WINDOW_COUNT
        || !resources_.interruptFound)
        return STATUS_UNSUCCESSFUL;
    // The windows must hold what the board's registers and data ports need.
    if (windows_.window[Q3_WINDOW_REGISTERS].length < Q3_WINDOW1_SIZE
        || windows_.window[Q3_WINDOW_DATA].length < Engines() * Q3_DATA_PORT_STRIDE)
        return STATUS_UNSUCCESSFUL;

    if (!bridge_.Init(&windows_))
        return STATUS_UNSUCCESSFUL;
    bridgeInitialised_ = true;
    bridge_.ResetInterrupts();

    // The DPCs first: the interrupt routine may queue one as soon as it is connected.
    dpcs_[kChannelDpc] = new CDpc(this, ChannelDpc);
    dpcs_[kLocalBusDpc] = new CDpc(this, LocalBusDpc);
    if (dpcs_[kChannelDpc] == nullptr || dpcs_[kLocalBusDpc] == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;

    // Builds a transfer engine and its request queue per engine. Engine e's data port lies e
    // strides into the data window, which is why the window's length was checked against Engines()
    // strides above.
    for (ULONG e = 0; e < Engines(); ++e) {
        transferEngines_[e] = new CBlockWriteEngine(windows_.window[Q3_WINDOW_REGISTERS].virtualAddress,
            windows_.window[Q3_WINDOW_DATA].virtualAddress + e * Q3_DATA_PORT_STRIDE,
            Q3_TRANSFER_PROTOCOL[e]);
        void* engine = AllocatePool(sizeof(CRequestEngine), false);
        if (transferEngines_[e] == nullptr || engine == nullptr) {
            // This raw block is not in a member yet, so ReleaseStart could not find it. The
            // transfer engine, if it was made, is already recorded and stays for ReleaseStart.
            FreePool(engine);
            return STATUS_NO_MEMORY;
        }
        // Placement new on a pool block: ReleaseStart therefore calls the destructor explicitly
        // and then frees the block, instead of using delete.
        transfers_[e] = new (engine) CRequestEngine(transferEngines_[e]);
        if (!transfers_[e]->Start())
            return STATUS_NO_MEMORY;
    }

    const KIRQL level = static_cast<KIRQL>(resources_.interruptLevel);
    // From here InterruptService can run, even before this call returns, so the bridge, the DPCs
    // and the transfer engines have to exist by now. The line is shared and level sensitive: the
    // routine will also be called for other devices' interrupts.
    status = IoConnectInterrupt(&interrupt_, InterruptService, this, nullptr, resources_.interruptVector,
        level, level, LevelSensitive, TRUE, static_cast<KAFFINITY>(resources_.interruptAffinity), FALSE);
    if (!NT_SUCCESS(status)) {
        // ReleaseStart takes a non-null interrupt_ as connected and would otherwise disconnect it.
        interrupt_ = nullptr;
        return status;
    }

    // The register-write blocks write under the interrupt's synchronisation.
    for (ULONG e = 0; e < Engines(); ++e) {
        const BlockWriterRegisters registers = {
            .data = static_cast<ULONG>(EngineRegister(e, Q3_REG_BLOCK_FIFO)),
            .status = static_cast<ULONG>(EngineRegister(e, Q3_REG_BLOCK_STATUS)),
            .done = Q3_BLOCK_DONE,
            .polls = kBlockPolls,
        };
        // Built after the connection because the block writer is given the interrupt object
        // itself.
        blockWriters_[e] = new CBlockWriter(registers, &windows_.window[Q3_WINDOW_REGISTERS], interrupt_);
        if (blockWriters_[e] == nullptr)
            return STATUS_NO_MEMORY;
    }

    ULONG mapRegisters = 0;
    PDMA_ADAPTER adapter = GetDmaAdapter(PhysicalDevice(), false, kAdapterMaximum, &mapRegisters);
    if (adapter == nullptr)
        return STATUS_UNSUCCESSFUL;
    // Recorded before the buffer is allocated, so that ReleaseStart returns the adapter even when
    // the allocation fails.
    SetDmaAdapter(adapter, mapRegisters, false);
    commonBuffer_
        = adapter->DmaOperations->AllocateCommonBuffer(adapter, kCommonBufferBytes, &commonBus_, FALSE);
    if (commonBuffer_ == nullptr)
        return STATUS_UNSUCCESSFUL;

    // The link comes last, so the name does not appear until the hardware side of the start has
    // succeeded.
    status = CreateLink();
    if (!NT_SUCCESS(status))
        return status;
    linkCreated_ = true;
    SetStarted(true);
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------- stop and removal

void CQ3Board::StopEngine(ULONG engine)
{
    // The mask of all ones keeps these forced drops out of dmaDone. With a smaller mask,
    // NoteEnableDrops would record the sources switched off here as completed DMA.
    WriteInterruptEnableSynchronized(Q3_ENABLE_STOP_ALL, 0xFFFFFFFF, engine);
    bridge_.ResetDmaChannel(engine);
}

// Takes things down from their users to what they use: transfers and work items, then the engines,
// the interrupt, the DPCs, the adapter, and at the end the mapped windows. Moving a step earlier
// can leave a later one using something already freed.
void CQ3Board::ReleaseStart()
{
    SetStarted(false);
    // Queued transfers end before anything they use goes.
    for (CRequestEngine* transfer : transfers_)
        if (transfer != nullptr)
            transfer->DropAll();
    ReleaseAllObjects();
    WorkItems().Wait();

    if (linkCreated_)
        DeleteLink();
    linkCreated_ = false;

    if (bridgeInitialised_) {
        // A board that is gone takes no more writes. The engines stop whether or not
        // the FPGA still runs (a blank one drops the words): the last close forgot the
        // configuration, not the engines.
        if (!Gone()) {
            // StopEngine writes under the interrupt's synchronisation, so it needs the interrupt
            // object. A start that failed before the connection skips it, and the plain bridge
            // resets below still run.
            if (interrupt_ != nullptr)
                for (ULONG e = Engines(); e-- > 0;)
                    StopEngine(e);
            WriteRegister(static_cast<ULONG>(Q3_REG_INT_STATUS), Q3_CONTROL_STOP);
            bridge_.ResetInterrupts();
            bridge_.ResetDmaChannel(0);
            bridge_.ResetDmaChannel(1);
        }
        bridgeInitialised_ = false;
    }

    // After this returns the interrupt routine no longer runs and cannot queue a DPC, so the DPC
    // objects can be deleted further down.
    if (interrupt_ != nullptr)
        IoDisconnectInterrupt(interrupt_);
    interrupt_ = nullptr;

    // A common buffer exists only if an adapter was stored first, so the adapter needs no null
    // test in that branch. The buffer is freed through the adapter and so must go before
    // PutDmaAdapter.
    PDMA_ADAPTER adapter = DmaAdapter();
    if (commonBuffer_ != nullptr)
        adapter->DmaOperations->FreeCommonBuffer(
            adapter, kCommonBufferBytes, commonBus_, commonBuffer_, FALSE);
    commonBuffer_ = nullptr;

    // The transfer engines' DPCs go with them, after the board's own.
    for (CDpc*& dpc : dpcs_)
        DeletePoolObject(dpc);
    DropEepromImage();
    if (adapter != nullptr)
        adapter->DmaOperations->PutDmaAdapter(adapter);
    SetDmaAdapter(nullptr, 0, false);
    // Walks all kEngines slots, not just Engines(); unused ones are null and skipped. The request
    // engine goes before the transfer engine it was constructed with.
    for (ULONG e = 0; e < kEngines; ++e) {
        if (transfers_[e] != nullptr) {
            transfers_[e]->~CRequestEngine();
            FreePool(transfers_[e]);
        }
        transfers_[e] = nullptr;
        DeletePoolObject(transferEngines_[e]);
        DeletePoolObject(blockWriters_[e]);
    }
    // A new START may place the windows elsewhere: none is kept across a stop.
    UnmapBoardWindows(&windows_);
    // The configuration went with the engines: a new start loads it again.
    fpgaConfigured_ = false;
    // Events left from this run would otherwise be taken as new ones after the next start.
    for (LONG volatile& word : channelEvents)
        InterlockedExchange(&word, 0);
    for (LONG volatile& word : dmaDone)
        InterlockedExchange(&word, 0);
}

// Ends what is waiting on the board but releases nothing; ReleaseStart does that later and skips
// the register writes once Gone() is true.
void CQ3Board::OnGone()
{
    for (CRequestEngine* transfer : transfers_)
        if (transfer != nullptr)
            transfer->DropAll();
    // A local-bus read waiting for the board ends now.
    mailbox_.Abandon();
}

// With the flag cleared, the next ApplyFirmwareImage loads the FPGA again instead of answering
// success at once. The kept image stays.
void CQ3Board::OnPowerDown()
{
    fpgaConfigured_ = false;
    for (CRequestEngine* transfer : transfers_)
        if (transfer != nullptr)
            transfer->DropAll();
}

// Dropping the image as well means a later SetBoardVariant with a new variant fails until
// ApplyFirmwareImage supplies another image.
void CQ3Board::OnLastClose()
{
    fpgaConfigured_ = false;
    KeepImage(nullptr, 0);
}

// ---------------------------------------------------------------- board operations

void CQ3Board::ResetBoard()
{
    // The test reads e before the decrement, so two engines give 1 and then 0, and the unsigned
    // counter never wraps inside the body.
    for (ULONG e = Engines(); e-- > 0;)
        WriteRegister(static_cast<ULONG>(EngineRegister(e, Q3_REG_INT_STATUS)), Q3_CONTROL_RESET);
}

void CQ3Board::ResetEngines()
{
    for (ULONG e = Engines(); e-- > 0;)
        for (ULONG reg : { Q3_REG_RESET_A, Q3_REG_RESET_B }) {
            WriteRegister(static_cast<ULONG>(EngineRegister(e, reg)), Q3_RESET_ALL);
            WriteRegister(static_cast<ULONG>(EngineRegister(e, reg)), Q3_RESET_RELEASE);
        }
}

bool CQ3Board::TestLocalBus()
{
    // Bit 4, for example, writes 0x00000010 and then 0xFFFFFFEF. Between them the two patterns
    // catch a data line stuck at either level or tied to a neighbour.
    const auto walk = [this](ULONG reg) {
        for (ULONG bit = 0; bit < 32; ++bit)
            for (ULONG pattern : { 1u << bit, ~(1u << bit) }) {
                WriteRegister(reg, pattern);
                if (ReadRegister(reg) != pattern)
                    return false;
            }
        return true;
    };
    for (ULONG e = 0; e < Engines(); ++e)
        if (!walk(static_cast<ULONG>(EngineRegister(e, Q3_REG_SCRATCH))))
            return false;
    // Both registers are written before either is read, which the separate walks cannot replace.
    // If both addresses reached one register, bit 0 would leave 0xFFFFFFFE where the first read
    // expects 1, and the test fails.
    if (Engines() < 2)
        return true;
    const auto first = static_cast<ULONG>(EngineRegister(0, Q3_REG_SCRATCH));
    const auto second = static_cast<ULONG>(EngineRegister(1, Q3_REG_SCRATCH));
    for (ULONG bit = 0; bit < 32; ++bit) {
        WriteRegister(first, 1u << bit);
        WriteRegister(second, ~(1u << bit));
        if (ReadRegister(first) != 1u << bit || ReadRegister(second) != ~(1u << bit))
            return false;
    }
    return true;
}

// Needs the common buffer, the interrupt and the transfer engines of a completed start, since it
// uses all three.
bool CQ3Board::TestDmaEngines()
{
    for (ULONG e = 0; e < Engines(); ++e) {
        const ULONG base = Q3_DESCRIPTOR_BASE[e];
        const ULONG park[4] = { static_cast<ULONG>(commonBus_.QuadPart), base | Q3_DESCRIPTOR_PARK,
            Q3_DESCRIPTOR_BYTES, base | Q3_DESCRIPTOR_LINK };
        // Waits, so the descriptor is in board memory before the base register points at it and
        // the bridge starts its walk there.
        if (!NT_SUCCESS(ForwardToEngine(base, park, sizeof park, true, e)))
            return false;
        WriteRegister(static_cast<ULONG>(EngineRegister(e, Q3_REG_DESCRIPTOR_BASE)), base);
        WriteInterruptEnableSynchronized(Q3_ENABLE_PARK, 0xFFFFFFFF, e);
        bridge_.SetDmaDirection(base, e, 0);
    }
    return true;
}

void CQ3Board::NoteEnableDrops(ULONG engine, ULONG mask)
{
    const ULONG now = ReadRegister(static_cast<ULONG>(EngineRegister(engine, Q3_REG_INT_ENABLE)));
    // With a last value of 0xE, 0xA read now and a mask of 0, bit 2 has dropped and 0x4 is added
    // to the done word. A mask of 0x4 would suppress it. The OR keeps completions that have not
    // been collected yet.
    AtomicOr(&dmaDone[engine], static_cast<LONG>(lastEnable_[engine] & ~now & ~mask));
    lastEnable_[engine] = now;
}

// The caller must already hold the interrupt lock, because the register write and the update of
// lastEnable_ have to be one step to the interrupt routine. Other code goes through
// WriteInterruptEnableSynchronized.
void CQ3Board::WriteInterruptEnable(ULONG value, ULONG mask, ULONG engine)
{
    WriteRegister(static_cast<ULONG>(EngineRegister(engine, Q3_REG_INT_ENABLE)), value);
    NoteEnableDrops(engine, mask);
}

void CQ3Board::WriteInterruptEnableSynchronized(ULONG value, ULONG mask, ULONG engine)
{
    CIsrSyncCall call(this, value, mask, engine);
    RunSynchronized(interrupt_, call);
}

NTSTATUS CQ3Board::ForwardToEngine(ULONG address, const ULONG* data, ULONG length, bool wait, ULONG engine)
{
    if (Engines() == 1)
        engine = 0;
    // The queue pointer is null before a start and after a stop, so a write at those times is
    // refused.
    if (engine >= Engines() || transfers_[engine] == nullptr)
        return STATUS_UNSUCCESSFUL;
    return transfers_[engine]->QueueBlockWrite(address, data, length, wait);
}

NTSTATUS CQ3Board::WriteBoardMemory(const ULONG* data, ULONG address, ULONG length, ULONG engine)
{
    // All engines is tested first, so engine + 1 never wraps. A length of 0 succeeds without
    // touching an engine.
    const ULONG first = engine == kAllEngines ? 0 : engine;
    const ULONG last = engine == kAllEngines ? Engines() : engine + 1;
    for (ULONG e = first; e < last; ++e) {
        ULONG done = 0;
        while (done < length) {
            const ULONG remaining = length - done;
            const ULONG chunk = remaining < Q3_CHUNK_WHOLE ? remaining : Q3_CHUNK_BYTES;
            const bool lastChunk = chunk == remaining;
            // The byte offset advances the board address, and a quarter of it the ULONG pointer:
            // after a first chunk of 0xFFFC bytes the source has moved 0x3FFF words. Chunks before
            // the last must therefore be multiples of 4.
            const NTSTATUS status = ForwardToEngine(address + done, data + done / 4, chunk, lastChunk, e);
            if (!NT_SUCCESS(status))
                return status;
            done += chunk;
        }
    }
    return STATUS_SUCCESS;
}

} // namespace q3
