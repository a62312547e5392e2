// Memory descriptor lists, user-buffer probes and the memory manager calls drivers
// make. A locked MDL's frame numbers index the layer's physical frame table.
#pragma once

#include <kernel/ke.h>

#define PAGE_SIZE 0x1000
#define PAGE_SHIFT 12L

// Keeps the low 12 bits: 0x12345 gives 0x345, where PAGE_ALIGN gives 0x12000.
#define BYTE_OFFSET(Va) (((ULONG)(((ULONG_PTR)(Va)) & (PAGE_SIZE - 1))))
#define PAGE_ALIGN(Va) (((PVOID)(((ULONG_PTR)(Va)) & ~((ULONG_PTR)(PAGE_SIZE - 1)))))
// Counts whole pages and adds one for a remainder, so no sum can overflow: 0x1000 gives 1, 0x1001
// gives 2 and 0 gives 0. ROUND_TO_PAGES adds before it masks, so its size must leave room for
// another 0xFFF.
#define BYTES_TO_PAGES(Size)                                                                                 \
    ((((ULONG_PTR)(Size)) >> PAGE_SHIFT) + ((((ULONG_PTR)(Size)) & (PAGE_SIZE - 1)) != 0))
#define ROUND_TO_PAGES(Size) ((((ULONG_PTR)(Size)) + PAGE_SIZE - 1) & ~((ULONG_PTR)(PAGE_SIZE - 1)))
// Counts the pages touched, which depends on where the buffer starts: 2 bytes at offset 0xFFF give
// (0xFFF + 2 + 0xFFF) >> 12 = 2, while BYTES_TO_PAGES(2) is 1. Size a frame array with this one.
#define ADDRESS_AND_SIZE_TO_SPAN_PAGES(Va, Size)                                                             \
    ((BYTE_OFFSET(Va) + ((ULONG_PTR)(Size)) + (PAGE_SIZE - 1)) >> PAGE_SHIFT)

// Declared here so that IoAllocateMdl can name the type at file scope without this header
// including the one that defines it.
struct _IRP;

typedef struct _MDL {
    struct _MDL* Next;
    // Signed 16 bits wide. With 48 bytes of header and 8 per frame it can express at most 4089
    // frames, just under 16 MB.
    CSHORT Size; // bytes of the MDL with its frame array
    CSHORT MdlFlags;
    PEPROCESS Process;
    PVOID MappedSystemVa;
    PVOID StartVa; // page-aligned
    ULONG ByteCount;
    ULONG ByteOffset;
    // PFN_NUMBER frames follow
} MDL, *PMDL;

#define MDL_MAPPED_TO_SYSTEM_VA 0x0001
#define MDL_PAGES_LOCKED 0x0002
#define MDL_SOURCE_IS_NONPAGED_POOL 0x0004
#define MDL_ALLOCATED_FIXED_SIZE 0x0008
#define MDL_PARTIAL 0x0010
#define MDL_PARTIAL_HAS_BEEN_MAPPED 0x0020
#define MDL_IO_PAGE_READ 0x0040
#define MDL_WRITE_OPERATION 0x0080
#define MDL_PARENT_MAPPED_SYSTEM_VA 0x0100
#define MDL_FREE_EXTRA_PTES 0x0200
#define MDL_DESCRIBES_AWE 0x0400
#define MDL_IO_SPACE 0x0800
#define MDL_NETWORK_HEADER 0x1000
#define MDL_MAPPING_CAN_FAIL 0x2000
#define MDL_ALLOCATED_MUST_SUCCEED 0x4000
// This is the sign bit of the 16-bit MdlFlags, which reads as negative once it is set. Test it
// with &, not with ==.
#define MDL_INTERNAL 0x8000
#define MDL_MAPPING_FLAGS                                                                                    \
    (MDL_MAPPED_TO_SYSTEM_VA | MDL_PAGES_LOCKED | MDL_SOURCE_IS_NONPAGED_POOL | MDL_PARTIAL_HAS_BEEN_MAPPED  \
        | MDL_PARENT_MAPPED_SYSTEM_VA)

// Names what is done to the memory, not the kind of request: a device read stores into the buffer
// and so needs IoWriteAccess.
typedef enum _LOCK_OPERATION { IoReadAccess, IoWriteAccess, IoModifyAccess } LOCK_OPERATION;
typedef enum _MEMORY_CACHING_TYPE {
    MmNonCached = 0,
    MmCached = 1,
    MmWriteCombined = 2,
    // Shares the value of MmWriteCombined, so a switch cannot have a case for both.
    MmFrameBufferCached = 2
} MEMORY_CACHING_TYPE;
typedef enum _MM_PAGE_PRIORITY {
    LowPagePriority = 0,
    NormalPagePriority = 16,
    HighPagePriority = 32
} MM_PAGE_PRIORITY;

FORCEINLINE PPFN_NUMBER MmGetMdlPfnArray(PMDL Mdl)
{
    // Mdl + 1 steps over one whole MDL, to the frame array directly behind it. The header must
    // therefore be allocated together with its frames; a bare MDL variable has none.
    return ((PPFN_NUMBER)(Mdl + 1));
}
FORCEINLINE ULONG MmGetMdlByteCount(const MDL* Mdl)
{
    return Mdl->ByteCount;
}
FORCEINLINE ULONG MmGetMdlByteOffset(const MDL* Mdl)
{
    return Mdl->ByteOffset;
}
FORCEINLINE PVOID MmGetMdlVirtualAddress(const MDL* Mdl)
{
    // The char cast makes ByteOffset count bytes: StartVa 0x7000 and offset 0x234 give 0x7234.
    // This is the address the MDL was made for, possibly a user one; for a kernel mapping use
    // MmGetSystemAddressForMdlSafe.
    return ((PVOID)(((PCHAR)(Mdl->StartVa)) + Mdl->ByteOffset));
}
#define MmGetMdlBaseVa(Mdl) ((Mdl)->StartVa)

EXTERN_C_START

PMDL IoAllocateMdl(
    PVOID VirtualAddress, ULONG Length, BOOLEAN SecondaryBuffer, BOOLEAN ChargeQuota, struct _IRP* Irp);
VOID IoFreeMdl(PMDL Mdl);
// Fills in the frames of a buffer that is resident anyway, so such an MDL is neither locked nor
// passed to MmUnlockPages.
VOID MmBuildMdlForNonPagedPool(PMDL Mdl);
SIZE_T MmSizeOfMdl(PVOID Base, SIZE_T Length);

// The plain form raises STATUS_ACCESS_VIOLATION on a bad buffer (kernel/except.h);
// the Safe form, the layer's own helper, answers it after a non-faulting check.
VOID MmProbeAndLockPages(PMDL Mdl, KPROCESSOR_MODE AccessMode, LOCK_OPERATION Operation);
// The status must be checked: the pages are locked, and MmUnlockPages is due, just after success.
NTSTATUS MmProbeAndLockPagesSafe(PMDL Mdl, KPROCESSOR_MODE AccessMode, LOCK_OPERATION Operation);
VOID MmUnlockPages(PMDL Mdl);

PMDL MmAllocatePagesForMdl(
    PHYSICAL_ADDRESS LowAddress, PHYSICAL_ADDRESS HighAddress, PHYSICAL_ADDRESS SkipBytes, SIZE_T TotalBytes);
VOID MmFreePagesFromMdl(PMDL Mdl);

// Returns null when the pages cannot be mapped, so test the result before use.
PVOID MmGetSystemAddressForMdlSafe(PMDL Mdl, ULONG Priority);
PVOID MmMapLockedPagesSpecifyCache(PMDL Mdl, KPROCESSOR_MODE AccessMode, MEMORY_CACHING_TYPE CacheType,
    PVOID BaseAddress, ULONG BugCheckOnFailure, ULONG Priority);
PVOID MmMapLockedPages(PMDL Mdl, KPROCESSOR_MODE AccessMode);
VOID MmUnmapLockedPages(PVOID BaseAddress, PMDL Mdl);

PHYSICAL_ADDRESS MmGetPhysicalAddress(PVOID BaseAddress);
PVOID MmAllocateContiguousMemory(SIZE_T NumberOfBytes, PHYSICAL_ADDRESS HighestAcceptableAddress);
VOID MmFreeContiguousMemory(PVOID BaseAddress);

PVOID MmMapIoSpace(PHYSICAL_ADDRESS PhysicalAddress, SIZE_T NumberOfBytes, MEMORY_CACHING_TYPE CacheType);
// Takes the address MmMapIoSpace returned and the same byte count.
VOID MmUnmapIoSpace(PVOID BaseAddress, SIZE_T NumberOfBytes);

VOID ProbeForRead(const volatile VOID* Address, SIZE_T Length, ULONG Alignment);
VOID ProbeForWrite(volatile VOID* Address, SIZE_T Length, ULONG Alignment);
NTSTATUS ProbeForReadSafe(const volatile VOID* Address, SIZE_T Length, ULONG Alignment);
NTSTATUS ProbeForWriteSafe(volatile VOID* Address, SIZE_T Length, ULONG Alignment);

// Register accessors: the only way to reach a window mapped with MmMapIoSpace.
UCHAR READ_REGISTER_UCHAR(volatile UCHAR* Register);
USHORT READ_REGISTER_USHORT(volatile USHORT* Register);
ULONG READ_REGISTER_ULONG(volatile ULONG* Register);
VOID WRITE_REGISTER_UCHAR(volatile UCHAR* Register, UCHAR Value);
VOID WRITE_REGISTER_USHORT(volatile USHORT* Register, USHORT Value);
VOID WRITE_REGISTER_ULONG(volatile ULONG* Register, ULONG Value);
// Count is in items of the named width, not bytes: the ULONG form with Count 4 covers 16 bytes of
// consecutive registers.
VOID READ_REGISTER_BUFFER_UCHAR(volatile UCHAR* Register, PUCHAR Buffer, ULONG Count);
VOID READ_REGISTER_BUFFER_USHORT(volatile USHORT* Register, PUSHORT Buffer, ULONG Count);
VOID READ_REGISTER_BUFFER_ULONG(volatile ULONG* Register, PULONG Buffer, ULONG Count);
VOID WRITE_REGISTER_BUFFER_UCHAR(volatile UCHAR* Register, PUCHAR Buffer, ULONG Count);
VOID WRITE_REGISTER_BUFFER_USHORT(volatile USHORT* Register, PUSHORT Buffer, ULONG Count);
VOID WRITE_REGISTER_BUFFER_ULONG(volatile ULONG* Register, PULONG Buffer, ULONG Count);

EXTERN_C_END

// The processor keeps its caches coherent with bus-master DMA: nothing to flush.
FORCEINLINE VOID KeFlushIoBuffers(PMDL Mdl, BOOLEAN ReadOperation, BOOLEAN DmaOperation)
{
    UNREFERENCED_PARAMETER(Mdl);
    UNREFERENCED_PARAMETER(ReadOperation);
    UNREFERENCED_PARAMETER(DmaOperation);
}
