// The root of every device object of the Tavel Pro driver: the object lives in its
// device's extension, and the dispatch routines reach it through the operations below.
// Operations that receive an IRP own it (complete it or pass it down) unless they say
// they answer a status; the control device's is the one exit of private requests.
#pragma once

#include <kernel/ntddk.h>

#include <cstring>
#include <new>

namespace tp {

// The names the driver gives its devices: "\Device\" + name + index, cut at 79.
inline constexpr ULONG kNameCharacters = 80;

// What CreateTavelDevice made, for the constructor of the object built in `storage`.
struct TavelBirth {
    PVOID storage = nullptr; // the extension; null when nothing was made
    char* name = nullptr; // pool copy of the name and its index, owned by the object
    ULONG index = 0;
    PDEVICE_OBJECT device = nullptr;
    PDRIVER_OBJECT driver = nullptr;
    PVOID context = nullptr;
};

class CTavelDeviceBase {
public:
    // The scalar deleting destructor: the destructor of the most derived class, then
    // with bit 0 the device object (and with it this object) goes.
    static constexpr ULONG kDeleteDevice = 1;
    void ScalarDelete(ULONG flags);

    // PASSIVE_LEVEL but InterruptService (device IRQL) and StartIo (DISPATCH_LEVEL).
    virtual NTSTATUS Create(PVOID* fsContext, PIRP irp) = 0;
    virtual NTSTATUS Read(PIRP irp) = 0;
    virtual NTSTATUS Write(PIRP irp) = 0;
    virtual NTSTATUS DeviceControl(PIRP irp) = 0;
    virtual NTSTATUS Close(PVOID* fsContext, PIRP irp) = 0;
    virtual NTSTATUS Pnp(PIRP irp);
    virtual NTSTATUS Power(PIRP irp) = 0;
    virtual void StartIo(PIRP irp) = 0;
    virtual NTSTATUS Cleanup(PIRP irp);
    virtual NTSTATUS Flush(PIRP irp);
    virtual NTSTATUS InternalDeviceControl(PIRP irp);
    virtual NTSTATUS QueryInformation(PIRP irp);
    virtual NTSTATUS SetInformation(PIRP irp);
    virtual NTSTATUS SystemControl(PIRP irp);
    virtual BOOLEAN InterruptService(PKINTERRUPT interrupt);
    virtual NTSTATUS Shutdown();

    const char* Name() const { return name_; }
    ULONG Index() const { return index_; }
    PDEVICE_OBJECT DeviceObject() const { return device_; }
    PDRIVER_OBJECT DriverObject() const { return driver_; }

protected:
    explicit CTavelDeviceBase(const TavelBirth& birth);
    virtual ~CTavelDeviceBase();
    CTavelDeviceBase(const CTavelDeviceBase&) = delete;
    CTavelDeviceBase& operator=(const CTavelDeviceBase&) = delete;

    PVOID Context() const { return context_; }

private:
    char* name_; // pool copy: name and decimal index
    ULONG index_;
    PDEVICE_OBJECT device_;
    PDRIVER_OBJECT driver_;
    PVOID context_;
};

// Creates a FILE_DEVICE_UNKNOWN device "\Device\" + name + index with an extension of
// `extensionSize` bytes and the ASCII copy of its name; storage null when the device
// cannot be made. PASSIVE_LEVEL.
TavelBirth CreateTavelDevice(
    ULONG extensionSize, const char* name, ULONG index, PDRIVER_OBJECT driver, PVOID context);

// Builds a T (constructed from the birth and `args`) in a new device's extension:
// null when the device cannot be made.
template <class T, class... Args>
T* MakeTavelDevice(const char* name, ULONG index, PDRIVER_OBJECT driver, PVOID context, Args&&... args)
{
    const TavelBirth birth = CreateTavelDevice(sizeof(T), name, index, driver, context);
    if (birth.storage == nullptr)
        return nullptr;
    return new (birth.storage) T(birth, static_cast<Args&&>(args)...);
}

// Completes the IRP with `status` and `information`; answers the status.
NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0);
// Appends ASCII text to a counted string; nothing on a failed conversion.
void AppendAnsiToUnicode(PUNICODE_STRING text, const char* ascii);
// Reads configuration space of the function below `device` (IRP_MN_READ_CONFIG).
NTSTATUS ReadPciConfig(PDEVICE_OBJECT device, ULONG offset, PVOID buffer, ULONG length);

// The u32 at word `index` of a request's buffer, whose length its rule checked.
inline ULONG WordAt(const void* bytes, ULONG index)
{
    ULONG word;
    memcpy(&word, static_cast<const UCHAR*>(bytes) + 4 * index, sizeof word);
    return word;
}

// The object in a device's extension.
inline CTavelDeviceBase* ObjectOf(PDEVICE_OBJECT device)
{
    return static_cast<CTavelDeviceBase*>(device->DeviceExtension);
}

} // namespace tp
