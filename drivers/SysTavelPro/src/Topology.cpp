#include "systavelpro/Topology.h"

#include "systavelpro/Board.h"
#include "systavelpro/KeyedList.h"
#include "systavelpro/VideoDevice.h"

#include <tavelpro/TavelRequests.h>

namespace tp {

using namespace tavel;

namespace {

// A slot of the board table: its board while one lives there, and where its last
// board sat, so the same board coming back takes it again.
struct BoardSlot {
    CTavelBoard* board;
    bool used; // a board lived here during this load
    ULONG bus;
    ULONG device;
    ULONG decoders;
};

struct Topology {
    PDRIVER_OBJECT driver = nullptr;
    KMUTEX lock;
    CKeyedList<C878Device>* chips = nullptr;
    ULONG chipCounter = 0;
    BoardSlot slots[TAVEL_MAX_BOARDS] {};
    ULONG count = 0; // slots in use or used, from index 0
    ULONG boardCounter = 0;
    // Boards out of the table, deleted by the PnP path that retired them once no
    // request holds them (it may hold their request lock when it retires them).
    CTavelBoard* retired[TAVEL_MAX_BOARDS] {};
    ULONG retiredCount = 0;
};

Topology g_topology;

bool SlotHolds(const BoardSlot& slot, ULONG bus, ULONG device, ULONG decoders)
{
    return slot.used && slot.bus == bus && slot.decoders == decoders
        && (decoders != 1 || slot.device == device);
}

// The first slot for a board at (bus, device): its own old one if free, else the
// first empty one; TAVEL_MAX_BOARDS when none is free.
ULONG SlotFor(ULONG bus, ULONG device, ULONG decoders)
{
    for (ULONG i = 0; i < TAVEL_MAX_BOARDS; ++i)
        if (g_topology.slots[i].board == nullptr && SlotHolds(g_topology.slots[i], bus, device, decoders))
            return i;
    for (ULONG i = 0; i < TAVEL_MAX_BOARDS; ++i)
        if (g_topology.slots[i].board == nullptr)
            return i;
    return TAVEL_MAX_BOARDS;
}

// What must let go of a board before it goes (the acquisition side's references, as
// they come); nothing keeps its pointer after this.
void BoardLeaving(CTavelBoard*) { }

// Takes the board out of the table; ReapRetired deletes it.
void DeleteBoard(ULONG slot)
{
    CTavelBoard* board = g_topology.slots[slot].board;
    BoardLeaving(board);
    g_topology.slots[slot].board = nullptr;
    board->MarkGone();
    g_topology.retired[g_topology.retiredCount++] = board;
}

// Deletes the retired boards once their requests have ended; under the topology lock,
// holding no board's request lock.
void ReapRetired()
{
    for (ULONG i = 0; i < g_topology.retiredCount; ++i) {
        CTavelBoard* board = g_topology.retired[i];
        board->WaitUnreferenced();
        board->ScalarDelete(CTavelDeviceBase::kDeleteDevice);
        g_topology.retired[i] = nullptr;
    }
    g_topology.retiredCount = 0;
}

// Attaches under the board's request lock: its start runs with no request on it.
NTSTATUS AttachLocked(CTavelBoard* board, C878Device* chip, ULONG bus, ULONG device)
{
    board->LockRequests();
    const NTSTATUS status = board->AttachDecoder(chip, bus, device);
    board->UnlockRequests();
    return status;
}

NTSTATUS CreateBoard(C878Device* chip, ULONG type, ULONG bus, ULONG device)
{
    for (ULONG i = 0; i < TAVEL_MAX_BOARDS; ++i) {
        CTavelBoard* board = g_topology.slots[i].board;
        if (board != nullptr && board->TypeCode() == type && board->Matches(bus, device)) {
            if (!NT_SUCCESS(AttachLocked(board, chip, bus, device)))
                return STATUS_UNSUCCESSFUL;
            chip->SetBoard(board);
            return STATUS_SUCCESS;
        }
    }
    const ModelRow* row = FindModel(type);
    if (row == nullptr)
        return STATUS_UNSUCCESSFUL;
    const ULONG slot = SlotFor(bus, device, row->decoders);
    if (slot == TAVEL_MAX_BOARDS) {
        DbgPrint("TAVELPRO: the board table is full; the board on bus %u is not served\n",
            static_cast<unsigned>(bus));
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    CTavelBoard* board = MakeBoard(g_topology.driver, *row, g_topology.boardCounter, bus, device);
    if (board == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    ++g_topology.boardCounter;
    g_topology.slots[slot] = { board, true, bus, device, row->decoders };
    if (slot + 1 > g_topology.count)
        g_topology.count = slot + 1;
    if (!NT_SUCCESS(AttachLocked(board, chip, bus, device))) {
        if (board->IsEmpty())
            DeleteBoard(slot);
        return STATUS_UNSUCCESSFUL;
    }
    chip->SetBoard(board);
    return STATUS_SUCCESS;
}

// The slot of the first living board matching (bus, device); TAVEL_MAX_BOARDS for none.
ULONG MatchingSlot(ULONG bus, ULONG device)
{
    for (ULONG i = 0; i < TAVEL_MAX_BOARDS; ++i)
        if (g_topology.slots[i].board != nullptr && g_topology.slots[i].board->Matches(bus, device))
            return i;
    return TAVEL_MAX_BOARDS;
}

void TopologyRemove(C878Device* chip, ULONG bus, ULONG device)
{
    const ULONG slot = MatchingSlot(bus, device);
    if (slot == TAVEL_MAX_BOARDS)
        return;
    CTavelBoard* board = g_topology.slots[slot].board;
    chip->SetBoard(nullptr);
    board->DetachDecoder(chip, bus, device);
    if (board->IsEmpty())
        DeleteBoard(slot);
}

} // namespace

void LockTopology()
{
    KeWaitForSingleObject(&g_topology.lock, Executive, KernelMode, FALSE, nullptr);
}

void UnlockTopology()
{
    KeReleaseMutex(&g_topology.lock, FALSE);
}

ULONG BoardCount()
{
    return g_topology.count;
}

CTavelBoard* BoardAt(ULONG index)
{
    return index < TAVEL_MAX_BOARDS ? g_topology.slots[index].board : nullptr;
}

CTavelBoard* TakeBoard(ULONG index)
{
    LockTopology();
    CTavelBoard* board = BoardAt(index);
    if (board != nullptr)
        board->AddReference();
    UnlockTopology();
    if (board == nullptr)
        return nullptr;
    board->LockRequests();
    if (board->Gone()) {
        // It left while this request waited: as if it had not been there.
        GiveBoard(board);
        return nullptr;
    }
    return board;
}

void GiveBoard(CTavelBoard* board)
{
    board->UnlockRequests();
    board->DropReference();
}

void TopologyInitialize(PDRIVER_OBJECT driver)
{
    g_topology.~Topology();
    new (&g_topology) Topology;
    g_topology.driver = driver;
    KeInitializeMutex(&g_topology.lock, 0);
}

void TopologyUnload()
{
    for (ULONG i = 0; i < TAVEL_MAX_BOARDS; ++i)
        if (g_topology.slots[i].board != nullptr)
            DeleteBoard(i);
    ReapRetired();
    if (g_topology.chips != nullptr) {
        g_topology.chips->ForEach(
            [](ULONG, C878Device* chip) { chip->ScalarDelete(CTavelDeviceBase::kDeleteDevice); });
        g_topology.chips->~CKeyedList<C878Device>();
        fw::FreePool(g_topology.chips);
        g_topology.chips = nullptr;
    }
}

C878Device* TopologyAttach(C878VideoDevice* video, ULONG type, ULONG bus, ULONG device)
{
    LockTopology();
    if (g_topology.chips == nullptr) {
        PVOID block = fw::AllocatePool(sizeof(CKeyedList<C878Device>), false);
        if (block != nullptr)
            g_topology.chips = new (block) CKeyedList<C878Device>;
    }
    C878Device* chip = nullptr;
    if (g_topology.chips != nullptr) {
        ULONG key = 0;
        if (g_topology.chips->FindKey(
                [&](C878Device* c) { return c->BusNumber() == bus && c->DeviceNumber() == device; }, &key))
            chip = g_topology.chips->Find(key);
        if (chip == nullptr) {
            chip = MakeTavelDevice<C878Device>(
                C878Device::kName, g_topology.chipCounter, g_topology.driver, nullptr, type, bus, device);
            if (chip != nullptr) {
                if (g_topology.chips->InsertLowest(chip, nullptr)) {
                    ++g_topology.chipCounter;
                } else {
                    chip->ScalarDelete(CTavelDeviceBase::kDeleteDevice);
                    chip = nullptr;
                }
            }
        }
    }
    if (chip != nullptr && NT_SUCCESS(chip->AttachVideo(video, bus, device))
        && !NT_SUCCESS(CreateBoard(chip, type, bus, device))) {
        // No board takes the decoder: it leaves again, as a stop would take it.
        chip->DetachVideo(video, bus, device);
        ULONG key = 0;
        if (!chip->HasVideo() && g_topology.chips->FindKey([&](C878Device* c) { return c == chip; }, &key)) {
            g_topology.chips->Remove(key);
            chip->ScalarDelete(CTavelDeviceBase::kDeleteDevice);
        }
        chip = nullptr;
    }
    ReapRetired();
    UnlockTopology();
    return chip;
}

void TopologyDetach(C878VideoDevice* video, ULONG bus, ULONG device)
{
    LockTopology();
    const ULONG slot = MatchingSlot(bus, device);
    // The board's requests end before the decoder goes; later ones find it not ready.
    CTavelBoard* held = slot != TAVEL_MAX_BOARDS ? g_topology.slots[slot].board : nullptr;
    if (held != nullptr) {
        held->LockRequests();
        held->Shutdown();
    }
    if (g_topology.chips != nullptr) {
        ULONG key = 0;
        if (g_topology.chips->FindKey(
                [&](C878Device* c) { return c->BusNumber() == bus && c->DeviceNumber() == device; }, &key)) {
            C878Device* chip = g_topology.chips->Find(key);
            chip->DetachVideo(video, bus, device);
            if (!chip->HasVideo()) {
                g_topology.chips->Remove(key);
                chip->ScalarDelete(CTavelDeviceBase::kDeleteDevice);
            }
        }
        if (g_topology.chips->Count() == 0) {
            g_topology.chips->~CKeyedList<C878Device>();
            fw::FreePool(g_topology.chips);
            g_topology.chips = nullptr;
        }
    }
    if (held != nullptr)
        held->UnlockRequests(); // retired or not, it lives until reaped
    ReapRetired();
    UnlockTopology();
}

C878Device::C878Device(const TavelBirth& birth, ULONG type, ULONG bus, ULONG device)
    : CTavelDeviceBase(birth)
    , type_(type)
    , bus_(bus)
    , device_(device)
{
    DeviceObject()->Flags |= DO_POWER_PAGABLE | DO_DIRECT_IO;
    DeviceObject()->Flags &= ~DO_DEVICE_INITIALIZING;
    DeviceObject()->StackSize += 1;
}

NTSTATUS C878Device::Create(PVOID*, PIRP irp)
{
    return Complete(irp, STATUS_NOT_IMPLEMENTED);
}

NTSTATUS C878Device::Read(PIRP irp)
{
    return Complete(irp, STATUS_NOT_IMPLEMENTED);
}

NTSTATUS C878Device::Write(PIRP irp)
{
    return Complete(irp, STATUS_NOT_IMPLEMENTED);
}

NTSTATUS C878Device::Close(PVOID*, PIRP irp)
{
    return Complete(irp, STATUS_NOT_IMPLEMENTED);
}

NTSTATUS C878Device::DeviceControl(PIRP irp)
{
    return Complete(irp, STATUS_INVALID_PARAMETER);
}

NTSTATUS C878Device::Power(PIRP irp)
{
    PoStartNextPowerIrp(irp);
    return Complete(irp, STATUS_SUCCESS);
}

void C878Device::StartIo(PIRP) { }

NTSTATUS C878Device::AttachVideo(C878VideoDevice* video, ULONG bus, ULONG device)
{
    if (bus != bus_ || device != device_ || DeviceObject() == nullptr)
        return STATUS_UNSUCCESSFUL;
    video_ = video;
    return STATUS_SUCCESS;
}

void C878Device::DetachVideo(C878VideoDevice* video, ULONG bus, ULONG device)
{
    if (bus != bus_ || device != device_ || video != video_)
        return;
    video_ = nullptr;
    TopologyRemove(this, bus, device);
    board_ = nullptr;
}

NTSTATUS C878Device::Request(
    ULONG code, PVOID in, ULONG inLength, PVOID out, ULONG outLength, ULONG_PTR* information)
{
    *information = 0;
    if (video_ == nullptr)
        return STATUS_UNSUCCESSFUL;
    switch (code) {
    case TP_BUILD_PROGRAM:
    case TP_READ_REGISTER:
    case TP_RELEASE_SURFACE:
        return video_->Request(code, in, inLength, out, outLength, information);
    default:
        return STATUS_INVALID_PARAMETER;
    }
}

ULONG C878Device::ProbeIoModules()
{
    ULONG mask = 0;
    if (video_ == nullptr)
        return 0;
    for (ULONG i = 0; i < sizeof TAVEL_IO_MODULES; ++i) {
        const UCHAR address = TAVEL_IO_MODULES[i];
        const UCHAR probe = address == TAVEL_IO_MODULE_6LINE ? TAVEL_IO_PROBE_6LINE : TAVEL_IO_PROBE_4LINE;
        if (video_->WriteSync(address, probe, 0, 1, nullptr, 0))
            mask |= 1u << i;
    }
    return mask;
}

} // namespace tp
