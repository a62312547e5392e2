// The driver loader: loads a driver module into the process as the operating
// system loads a driver file, gives it the simulated PCI functions it serves, and
// sends it the Plug and Play and power requests a machine would.
//
// Before each START the host builds the function's resource requirements (per BAR
// its size and alignment anywhere in its space, the line), lets the driver filter
// them, and places each BAR at the lowest free address the first fitting
// alternative list allows, clear of every other function's BARs; the BARs are
// programmed there and the START lists built from them. A list nothing fits leaves
// the device not started, with the reason in StartProblem.
//
// Every call runs on the calling thread at PASSIVE_LEVEL; failures come back as
// NTSTATUS with a reason text. Device indexes count the functions a driver got, in
// bus order.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <kernel/ntddk.h>

namespace kernel {

class HardwareFunction;

struct PciMatch {
    uint16_t vendor = 0;
    uint16_t device = 0;
    std::optional<uint16_t> subsystemVendor; // matched together with subsystem when given
    std::optional<uint16_t> subsystem;
};

class KernelHost {
public:
    KernelHost();
    // Unloads every driver still loaded.
    ~KernelHost();
    KernelHost(const KernelHost&) = delete;
    KernelHost& operator=(const KernelHost&) = delete;

    // Loads libNAME.so, calls DriverEntry with the driver's services key
    // ("\Registry\Machine\System\CurrentControlSet\Services\NAME"), then adds and
    // starts a device for each function on the simulated bus that `matches` names.
    // A missing module or entry point fails with the reason in `error`; a failing
    // DriverEntry unloads the module, and what it left behind is reported.
    NTSTATUS Load(
        const std::string& name, const std::vector<PciMatch>& matches = {}, std::string* error = nullptr);
    // Removes the driver's devices, calls its unload routine, checks what it left
    // (devices, links, interrupts, threads, pool) and unloads the module. With
    // handles open on its devices it answers STATUS_PENDING: the driver keeps serving
    // them, new opens are refused with STATUS_DELETE_PENDING, and the unload goes on
    // when the last one closes.
    NTSTATUS Unload(const std::string& name);

    bool IsLoaded(const std::string& name) const;
    PDRIVER_OBJECT Driver(const std::string& name) const;
    size_t DeviceCount(const std::string& name) const;
    // The driver's functional device of its index-th function (top of the stack).
    PDEVICE_OBJECT Device(const std::string& name, size_t index) const;
    HardwareFunction* Function(const std::string& name, size_t index) const;

    // QUERY_STOP then STOP (a refused query sends CANCEL_STOP and answers its status).
    NTSTATUS Stop(const std::string& name, size_t index);
    // Whether the device's last START succeeded, and if not why (the arbiter could
    // not place the list the driver left, or the driver failed the START).
    bool IsStarted(const std::string& name, size_t index) const;
    std::string StartProblem(const std::string& name, size_t index) const;
    // START with the function's resources again, placed anew from the filtered list.
    NTSTATUS Start(const std::string& name, size_t index);
    // QUERY_REMOVE then REMOVE; vetoed with STATUS_DEVICE_BUSY while handles are open.
    NTSTATUS Remove(const std::string& name, size_t index);
    // SURPRISE_REMOVAL now, REMOVE once the last handle is closed.
    NTSTATUS SurpriseRemove(const std::string& name, size_t index);
    // SET_POWER with a device power state (1 = D0 ... 4 = D3).
    NTSTATUS SetPower(const std::string& name, size_t index, DEVICE_POWER_STATE state);
    // SET_POWER with a system power state (1 = working ... 6 = shutdown) to every
    // device of every loaded driver that is not removed; the first failure's status,
    // else STATUS_SUCCESS. A state out of that range is refused with
    // STATUS_INVALID_PARAMETER and reaches no device, as the power manager never sends
    // one.
    NTSTATUS SetSystemPower(SYSTEM_POWER_STATE state);

    // The resources a START carries for a function where its BARs decode now: its
    // memory and port BARs in order, then its interrupt line. Raw and translated lists
    // are the same on this bus.
    static std::vector<uint8_t> ResourcesOf(HardwareFunction* function);

    // Device objects in memory, of every driver: a deleted device stays until the last
    // file object open on it and the last reference to it (a queued work item's) go.
    static size_t DeviceObjectsInMemory();

private:
    static std::vector<uint8_t> StartResources(HardwareFunction* function, bool withInterrupt);
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace kernel
