// DMA adapters as a PCI bus master's driver sees them.
#pragma once

#include <kernel/mm.h>

// A driver describes its device in a DEVICE_DESCRIPTION, gets a DMA_ADAPTER from IoGetDmaAdapter
// and makes every further call through the adapter's DmaOperations table. Packet transfers go
// either through an adapter channel, with MapTransfer called run by run, or through a
// scatter/gather list delivered whole to a callback. Common buffers serve memory that the driver
// and the device share for longer. Each acquisition has its matching release in the table, and
// PutDmaAdapter comes last.
struct _DEVICE_OBJECT;
struct _IRP;

typedef enum _DMA_WIDTH { Width8Bits, Width16Bits, Width32Bits, MaximumDmaWidth } DMA_WIDTH;
typedef enum _DMA_SPEED { Compatible, TypeA, TypeB, TypeC, TypeF, MaximumDmaSpeed } DMA_SPEED;

#define DEVICE_DESCRIPTION_VERSION 0
#define DEVICE_DESCRIPTION_VERSION1 1
#define DEVICE_DESCRIPTION_VERSION2 2

// Zero the whole structure before filling it, so that fields the driver does not set read as 0 and
// not as stray stack contents.
typedef struct _DEVICE_DESCRIPTION {
    ULONG Version;
    BOOLEAN Master;
    BOOLEAN ScatterGather;
    BOOLEAN DemandMode;
    BOOLEAN AutoInitialize;
    BOOLEAN Dma32BitAddresses;
    BOOLEAN IgnoreCount;
    BOOLEAN Reserved1;
    BOOLEAN Dma64BitAddresses;
    ULONG BusNumber;
    ULONG DmaChannel;
    INTERFACE_TYPE InterfaceType;
    DMA_WIDTH DmaWidth;
    DMA_SPEED DmaSpeed;
    ULONG MaximumLength;
    ULONG DmaPort;
} DEVICE_DESCRIPTION, *PDEVICE_DESCRIPTION;

// Numbering starts at 1, so a zero return is none of these actions. A bus master's routine returns
// DeallocateObjectKeepRegisters, because its map registers must outlast the routine until
// FreeMapRegisters.
typedef enum _IO_ALLOCATION_ACTION {
    KeepObject = 1,
    DeallocateObject,
    DeallocateObjectKeepRegisters
} IO_ALLOCATION_ACTION;

typedef IO_ALLOCATION_ACTION DRIVER_CONTROL(
    struct _DEVICE_OBJECT* DeviceObject, struct _IRP* Irp, PVOID MapRegisterBase, PVOID Context);
typedef DRIVER_CONTROL* PDRIVER_CONTROL;

struct _DMA_ADAPTER;

// A transfer's bus ranges, as scatter/gather hands them to a bus master: one element
// per run of consecutive frames.
typedef struct _SCATTER_GATHER_ELEMENT {
    // With 4 KB pages, a page-aligned buffer on frames 7, 8 and 12 gives two elements: 0x7000 for
    // 0x2000 bytes and 0xC000 for 0x1000.
    PHYSICAL_ADDRESS Address;
    ULONG Length;
    ULONG_PTR Reserved;
} SCATTER_GATHER_ELEMENT, *PSCATTER_GATHER_ELEMENT;

// The elements follow the header in the same allocation, so sizeof covers the header alone. On a
// 64-bit build that is 16 bytes plus 24 per element: 88 for three.
typedef struct _SCATTER_GATHER_LIST {
    ULONG NumberOfElements;
    ULONG_PTR Reserved;
    SCATTER_GATHER_ELEMENT Elements[];
} SCATTER_GATHER_LIST, *PSCATTER_GATHER_LIST;

// Returns nothing, unlike DRIVER_CONTROL: the list outlives the callback until the driver gives it
// back with PutScatterGatherList.
typedef VOID DRIVER_LIST_CONTROL(
    struct _DEVICE_OBJECT* DeviceObject, struct _IRP* Irp, PSCATTER_GATHER_LIST ScatterGather, PVOID Context);
typedef DRIVER_LIST_CONTROL* PDRIVER_LIST_CONTROL;

typedef VOID (*PPUT_DMA_ADAPTER)(struct _DMA_ADAPTER* DmaAdapter);
// Returns the address the CPU uses and stores the device's address in LogicalAddress. Keep both,
// and the length, for FreeCommonBuffer.
typedef PVOID (*PALLOCATE_COMMON_BUFFER)(
    struct _DMA_ADAPTER* DmaAdapter, ULONG Length, PPHYSICAL_ADDRESS LogicalAddress, BOOLEAN CacheEnabled);
typedef VOID (*PFREE_COMMON_BUFFER)(struct _DMA_ADAPTER* DmaAdapter, ULONG Length,
    PHYSICAL_ADDRESS LogicalAddress, PVOID VirtualAddress, BOOLEAN CacheEnabled);
typedef NTSTATUS (*PALLOCATE_ADAPTER_CHANNEL)(struct _DMA_ADAPTER* DmaAdapter,
    struct _DEVICE_OBJECT* DeviceObject, ULONG NumberOfMapRegisters, PDRIVER_CONTROL ExecutionRoutine,
    PVOID Context);
// Call once the device has finished and before the map registers are freed, with the same
// WriteToDevice as the mapping.
typedef BOOLEAN (*PFLUSH_ADAPTER_BUFFERS)(struct _DMA_ADAPTER* DmaAdapter, PMDL Mdl, PVOID MapRegisterBase,
    PVOID CurrentVa, ULONG Length, BOOLEAN WriteToDevice);
typedef VOID (*PFREE_ADAPTER_CHANNEL)(struct _DMA_ADAPTER* DmaAdapter);
typedef VOID (*PFREE_MAP_REGISTERS)(
    struct _DMA_ADAPTER* DmaAdapter, PVOID MapRegisterBase, ULONG NumberOfMapRegisters);
// Length goes in as the bytes wanted and comes back as the bytes mapped. If 0x3000 comes back as
// 0x2000, call again with CurrentVa advanced by 0x2000 and Length 0x1000.
typedef PHYSICAL_ADDRESS (*PMAP_TRANSFER)(struct _DMA_ADAPTER* DmaAdapter, PMDL Mdl, PVOID MapRegisterBase,
    PVOID CurrentVa, PULONG Length, BOOLEAN WriteToDevice);
typedef ULONG (*PGET_DMA_ALIGNMENT)(struct _DMA_ADAPTER* DmaAdapter);
typedef ULONG (*PREAD_DMA_COUNTER)(struct _DMA_ADAPTER* DmaAdapter);
typedef NTSTATUS (*PGET_SCATTER_GATHER_LIST)(struct _DMA_ADAPTER* DmaAdapter,
    struct _DEVICE_OBJECT* DeviceObject, PMDL Mdl, PVOID CurrentVa, ULONG Length,
    PDRIVER_LIST_CONTROL ExecutionRoutine, PVOID Context, BOOLEAN WriteToDevice);
typedef VOID (*PPUT_SCATTER_GATHER_LIST)(
    struct _DMA_ADAPTER* DmaAdapter, PSCATTER_GATHER_LIST ScatterGather, BOOLEAN WriteToDevice);
// Gives the buffer size to allocate before BuildScatterGatherList, which builds the list in the
// caller's memory.
typedef NTSTATUS (*PCALCULATE_SCATTER_GATHER_LIST_SIZE)(struct _DMA_ADAPTER* DmaAdapter, PMDL Mdl,
    PVOID CurrentVa, ULONG Length, PULONG ScatterGatherListSize, PULONG NumberOfMapRegisters);
typedef NTSTATUS (*PBUILD_SCATTER_GATHER_LIST)(struct _DMA_ADAPTER* DmaAdapter,
    struct _DEVICE_OBJECT* DeviceObject, PMDL Mdl, PVOID CurrentVa, ULONG Length,
    PDRIVER_LIST_CONTROL ExecutionRoutine, PVOID Context, BOOLEAN WriteToDevice, PVOID ScatterGatherBuffer,
    ULONG ScatterGatherLength);

// Calls go by slot position, so the layer and the drivers must be built with the same member
// order.
typedef struct _DMA_OPERATIONS {
    ULONG Size;
    PPUT_DMA_ADAPTER PutDmaAdapter;
    PALLOCATE_COMMON_BUFFER AllocateCommonBuffer;
    PFREE_COMMON_BUFFER FreeCommonBuffer;
    PALLOCATE_ADAPTER_CHANNEL AllocateAdapterChannel;
    PFLUSH_ADAPTER_BUFFERS FlushAdapterBuffers;
    PFREE_ADAPTER_CHANNEL FreeAdapterChannel;
    PFREE_MAP_REGISTERS FreeMapRegisters;
    PMAP_TRANSFER MapTransfer;
    PGET_DMA_ALIGNMENT GetDmaAlignment;
    PREAD_DMA_COUNTER ReadDmaCounter;
    PGET_SCATTER_GATHER_LIST GetScatterGatherList;
    PPUT_SCATTER_GATHER_LIST PutScatterGatherList;
    PCALCULATE_SCATTER_GATHER_LIST_SIZE CalculateScatterGatherList;
    PBUILD_SCATTER_GATHER_LIST BuildScatterGatherList;
} DMA_OPERATIONS, *PDMA_OPERATIONS;

typedef struct _DMA_ADAPTER {
    USHORT Version;
    USHORT Size;
    PDMA_OPERATIONS DmaOperations;
} DMA_ADAPTER, *PDMA_ADAPTER;

EXTERN_C_START
PDMA_ADAPTER IoGetDmaAdapter(struct _DEVICE_OBJECT* PhysicalDeviceObject,
    PDEVICE_DESCRIPTION DeviceDescription, PULONG NumberOfMapRegisters);
EXTERN_C_END
