// The DMA buffer requests: lock a user buffer, allocate a kernel one, release either,
// and the device queue's start routines that map them.
#include <framework/BoardDevice.h>

namespace fw {

using namespace lumaproto;

namespace {

// The adapter's largest transfer: no kernel buffer is larger.
constexpr ULONG kMaximumKernelBuffer = 0x40000000;

// Adds the buffer, runs `prepare` and answers the pending mapping; any failure frees
// the slot it took.
template <class Prepare>
NTSTATUS AddAndDefer(
    CBoardDevice* board, CDmaPageList* buffer, NTSTATUS whenFull, IoctlIrp& irp, Prepare prepare)
{
    // The request keeps its own reference: once the buffer is in the table another
    // handle may release its index at any moment.
    buffer->AddRef();
    const LONG index = board->DmaBuffers().Add(buffer);
    if (index < 0) {
        buffer->Release();
        buffer->Release();
        return whenFull;
    }
    NTSTATUS status = prepare(static_cast<ULONG>(index));
    if (NT_SUCCESS(status))
        status = board->DeferBufferMapping(buffer, static_cast<ULONG>(index), irp.Irp());
    else
        board->DmaBuffers().Remove(static_cast<ULONG>(index), buffer);
    buffer->Release();
    return status;
}

// The start routine of both: maps the buffer its request holds.
void StartMapping(CBoardDevice* board, PIRP irp)
{
    CDmaPageList* buffer = board->TakePendingMapping(irp);
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    if (buffer != nullptr)
        status = buffer->MapForDma(board->DmaAdapter(), board->DeviceObject(), board->MapRegisters());
    if (!NT_SUCCESS(status)) {
        if (buffer != nullptr) {
            buffer->SetPendingIrp(nullptr);
            board->DmaBuffers().Remove(buffer->Index(), buffer);
            buffer->Release();
        }
        CompleteIrp(irp, status, 0);
    }
    IoStartNextPacket(board->DeviceObject(), FALSE);
}

} // namespace

NTSTATUS IoctlLockUserBuffer(
    CBoardDevice* board, PVOID* owner, PVOID in, ULONG, PVOID out, ULONG, IoctlIrp& irp)
{
    const auto request = ReadLayout<LockUserBufferIn>(in);
    CDmaBuffer* buffer = CDmaBuffer::Make(OwnerOf(owner), request.address, request.length, board->Dma64());
    if (buffer == nullptr)
        return STATUS_NO_MEMORY;
    return AddAndDefer(board, buffer, STATUS_UNSUCCESSFUL, irp, [&](ULONG index) {
        NTSTATUS status = buffer->Lock();
        if (NT_SUCCESS(status))
            status = buffer->AllocatePageTable();
        if (NT_SUCCESS(status))
            WriteLayout(out, BufferIndexOut { index });
        return status;
    });
}

NTSTATUS IoctlReleaseDmaBuffer(CBoardDevice* board, PVOID*, PVOID in, ULONG, PVOID, ULONG, IoctlIrp&)
{
    // The slot goes now; a DMA program or a request still holding the buffer keeps its
    // pages locked and mapped until it lets go.
    return board->DmaBuffers().Remove(ReadLayout<IndexIn>(in).index) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS IoctlAllocKernelBuffer(
    CBoardDevice* board, PVOID* owner, PVOID in, ULONG, PVOID out, ULONG, IoctlIrp& irp)
{
    if (owner == nullptr)
        return STATUS_INVALID_PARAMETER;
    const ULONG size = ReadLayout<AllocKernelBufferIn>(in).size;
    if (size == 0 || size > kMaximumKernelBuffer)
        return STATUS_INVALID_PARAMETER;
    CKernelDmaBuffer* buffer = CKernelDmaBuffer::Make(OwnerOf(owner));
    if (buffer == nullptr)
        return STATUS_NO_MEMORY;
    return AddAndDefer(board, buffer, STATUS_NO_MEMORY, irp, [&](ULONG index) {
        NTSTATUS status = buffer->AllocatePages(size);
        if (NT_SUCCESS(status) && buffer->MapToUser() == 0)
            status = STATUS_INSUFFICIENT_RESOURCES;
        if (NT_SUCCESS(status))
            status = buffer->AllocatePageTable();
        if (NT_SUCCESS(status)) {
            AllocKernelBufferOut answer {};
            answer.address = buffer->Address();
            answer.index = index;
            WriteLayout(out, answer);
        }
        return status;
    });
}

NTSTATUS IoctlQueryMapRegisters(CBoardDevice* board, PVOID*, PVOID, ULONG, PVOID out, ULONG, IoctlIrp&)
{
    WriteLayout(out, QueryMapRegistersOut { board->MapRegisters() > 0x3FFFF ? 1u : 0u });
    return STATUS_SUCCESS;
}

void StartLockUserBuffer(CBoardDevice* board, PIRP irp)
{
    StartMapping(board, irp);
}

void StartAllocKernelBuffer(CBoardDevice* board, PIRP irp)
{
    StartMapping(board, irp);
}

} // namespace fw
