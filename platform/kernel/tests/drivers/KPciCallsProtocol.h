// Requests of the test driver exercising the calls PCI drivers make (interrupts by
// device, adapter channels, contiguous memory, device timers, registry enumeration,
// named events, secure devices), shared by the driver and its tests.
#pragma once

#include <common/IoControl.h>

#define KPCI_CODE(function) CTL_CODE(FILE_DEVICE_UNKNOWN, (function), METHOD_BUFFERED, FILE_ANY_ACCESS)

// Input KPciConnect; output KPciConnected. IoConnectInterruptEx with the device's PDO,
// then the board's interrupts enabled.
#define IOCTL_KPCI_CONNECT KPCI_CODE(0x900)
// IoDisconnectInterruptEx of what IOCTL_KPCI_CONNECT connected.
#define IOCTL_KPCI_DISCONNECT KPCI_CODE(0x901)
// Input ULONG: written to the board's doorbell (TB_DOORBELL_RAISE raises message 0).
#define IOCTL_KPCI_DOORBELL KPCI_CODE(0x902)
// Writes what an installation asking for message-signalled interrupts writes:
// "MSISupported" = 1 under the device's hardware key.
#define IOCTL_KPCI_ASK_FOR_MSI KPCI_CODE(0x904)
// Output KPciCounts: what the ISRs saw.
#define IOCTL_KPCI_COUNTS KPCI_CODE(0x903)

struct KPciConnect {
    ULONG version; // CONNECT_xxx
    ULONG withRoutine; // 0: no message routine (message-based) or no routine (line-based)
    ULONG withFallBack; // message-based: a line-based fall-back routine
    ULONG atDispatch; // called at DISPATCH_LEVEL (refused: PASSIVE_LEVEL only)
};

struct KPciConnected {
    LONG status;
    ULONG version; // what the call left in Parameters->Version
    ULONG messageCount; // of the message table, when message-based
    ULONG unifiedIrql;
};

struct KPciCounts {
    ULONG line; // calls of the line-based routine that claimed
    ULONG messages[4]; // calls of the message routine by MessageID
    ULONG wrongIrql; // calls at another IRQL than the connection promised
};

// Input ULONG: 1 calls IoAllocateAdapterChannel at DISPATCH_LEVEL, 0 at PASSIVE_LEVEL.
// Output KPciChannel.
#define IOCTL_KPCI_ADAPTER_CHANNEL KPCI_CODE(0x910)

struct KPciChannel {
    LONG status;
    ULONG ran; // the execution routine ran (at DISPATCH_LEVEL, with a map-register base)
};

// Input KPciContiguous; output KPciContiguousResult. Allocates with
// MmAllocateContiguousMemorySpecifyCache, writes and reads every page, frees.
#define IOCTL_KPCI_CONTIGUOUS KPCI_CODE(0x920)

struct KPciContiguous {
    ULONGLONG size;
    ULONGLONG lowest;
    ULONGLONG highest;
    ULONGLONG boundary;
    ULONG cacheType;
    ULONG freeSizeDelta; // added to the size given to the free (a wrong free when not 0)
};

struct KPciContiguousResult {
    ULONG allocated;
    ULONG contiguous; // every page follows the one before on the bus
    ULONGLONG first; // bus address of the first byte
};

// Input ULONG op, output KPciTimer.
#define IOCTL_KPCI_TIMER KPCI_CODE(0x930)
#define KPCI_TIMER_INIT 0
#define KPCI_TIMER_START 1
#define KPCI_TIMER_STOP 2
#define KPCI_TIMER_START_AT_DISPATCH 3
#define KPCI_TIMER_QUERY 4
#define KPCI_TIMER_INIT_NO_ROUTINE 5
#define KPCI_TIMER_INIT_AT_DISPATCH 6

struct KPciTimer {
    LONG status;
    ULONG ticks;
    ULONG wrongIrql; // ticks not at DISPATCH_LEVEL
};

// Input KPciEnumerate; output KPciEnumerated then the information bytes.
// ZwOpenKey of the driver's services key's "Enum" subkey with `access`, then
// ZwEnumerateKey (values 0) or ZwEnumerateValueKey (values 1).
#define IOCTL_KPCI_ENUMERATE KPCI_CODE(0x940)

struct KPciEnumerate {
    ULONG values;
    ULONG index;
    ULONG informationClass;
    ULONG length;
    ULONG access;
};

struct KPciEnumerated {
    LONG openStatus;
    LONG status;
    ULONG resultLength;
};

// Input KPciNamedEvent; output KPciNamedEventResult.
#define IOCTL_KPCI_NAMED_EVENT KPCI_CODE(0x950)
#define KPCI_EVENT_CREATE_NOTIFICATION 0
#define KPCI_EVENT_CREATE_SYNCHRONIZATION 1
#define KPCI_EVENT_SET 2
#define KPCI_EVENT_CLEAR 3
#define KPCI_EVENT_READ 4
#define KPCI_EVENT_CLOSE 5
#define KPCI_EVENT_CREATE_AT_DISPATCH 6 // a notification event, refused: PASSIVE_LEVEL only

struct KPciNamedEvent {
    ULONG op;
    WCHAR name[64]; // for the creates
};

struct KPciNamedEventResult {
    ULONG ok;
    LONG state;
};

// Input KPciSecure; output KPciSecureResult. Creates "\Device\KPciSecure" with
// IoCreateDeviceSecure and its "\DosDevices\KPciSecure" link (or deletes them when
// sddl is empty). That device completes every read, write and control code it gets
// with success, so what reaches it shows what a handle may do.
#define IOCTL_KPCI_SECURE KPCI_CODE(0x960)
// Sent to "\\.\KPciSecure": codes needing the read right, the write right, none.
#define IOCTL_KPCI_SECURE_NEEDS_READ CTL_CODE(FILE_DEVICE_UNKNOWN, 0x961, METHOD_BUFFERED, FILE_READ_ACCESS)
#define IOCTL_KPCI_SECURE_NEEDS_WRITE CTL_CODE(FILE_DEVICE_UNKNOWN, 0x962, METHOD_BUFFERED, FILE_WRITE_ACCESS)
#define IOCTL_KPCI_SECURE_NEEDS_NOTHING KPCI_CODE(0x963)

struct KPciSecure {
    ULONG withClassGuid; // KPCI_CLASS_GUID, whose installed settings may override
    WCHAR sddl[128];
};

struct KPciSecureResult {
    LONG status;
    ULONG deviceType;
};

// {6C1D7F3E-52A4-4B8E-9F21-0D3C5B7A9E11}
#define KPCI_CLASS_GUID_TEXT "{6C1D7F3E-52A4-4B8E-9F21-0D3C5B7A9E11}"
