// Interrupt objects on the hardware's level-triggered lines: the ISRs of a line run
// under their interrupt lock at their IRQL. In the deterministic mode they run on the
// asserting thread as soon as the line is asserted, or when that thread's IRQL drops
// below theirs; in the threaded mode the interrupt thread runs them, then the DPCs
// they queued unless another DPC is running (the DPC thread then takes them).
// Message-signalled interrupts run their ISR on the thread that signalled the message
// (in both modes), one call per message, or when its IRQL drops low enough.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include <kernel/Hardware.h>
#include <kernel/Scheduler.h>
#include <kernel/Verifier.h>

#include "Dispatcher.h"
#include "IoManager.h"

struct _KINTERRUPT {
    PKSERVICE_ROUTINE isr = nullptr;
    PKMESSAGE_SERVICE_ROUTINE messageIsr = nullptr; // instead of isr, for one message
    ULONG messageId = 0;
    PVOID context = nullptr;
    KSPIN_LOCK ownLock = 0;
    PKSPIN_LOCK lock = nullptr;
    KIRQL irql = 0;
    KIRQL syncIrql = 0;
    ULONG vector = 0;
    PDRIVER_OBJECT driver = nullptr;
    kernel::InterruptLine* line = nullptr;
};

namespace kernel::detail {
namespace {

// An ISR that claims the interrupt but leaves the line asserted this many times in a
// row is a storm.
constexpr int kStormLimit = 1000;
// So is a line nobody claims this many rounds in a row. One unclaimed round proves
// nothing on real threads: the device can drop its request after the line was sampled
// and raise it again before the ISRs return, and the next round's ISR claims it.
constexpr int kUnclaimedLimit = 8;

using InterruptList = std::vector<std::shared_ptr<_KINTERRUPT>>;

struct LineRecord {
    InterruptLine* line = nullptr;
    InterruptLine::ListenerId listener = 0;
    // Replaced, never changed in place: a delivery holds the list it started with.
    std::shared_ptr<const InterruptList> interrupts = std::make_shared<const InterruptList>();
    // Deliveries in progress: a disconnect returns only once none runs the ISR, and
    // the record stays until then.
    int delivering = 0;
};

std::mutex g_interruptLock;
std::map<InterruptLine*, LineRecord> g_lines;
std::map<PKINTERRUPT, std::shared_ptr<_KINTERRUPT>> g_interrupts;
// Never destroyed, as the other conditions threads may still use at exit.
std::condition_variable& g_deliveryDone = *new std::condition_variable();

// The interrupt thread of the threaded mode and the lines asserted for it.
std::mutex g_assertLock;
std::condition_variable& g_asserted = *new std::condition_variable();
std::vector<InterruptLine*> g_assertedLines; // g_assertLock
bool g_interruptThreadRunning = false; // g_assertLock
bool g_interruptThreadStop = false; // g_assertLock
std::atomic<bool> g_interruptThreadOn { false };

thread_local std::vector<InterruptLine*> t_deferred;

// A device's message-signalled interrupts as one connection: one interrupt object per
// message granted, and the table the driver got.
struct MessageConnection {
    HardwareFunction* function = nullptr;
    std::uint32_t capability = 0; // the MSI capability's offset in configuration space
    std::vector<std::shared_ptr<_KINTERRUPT>> interrupts;
    PIO_INTERRUPT_MESSAGE_INFO table = nullptr; // malloc'd
    bool connected = true; // g_interruptLock
    int delivering = 0; // g_interruptLock
};
std::map<PIO_INTERRUPT_MESSAGE_INFO, std::shared_ptr<MessageConnection>> g_messageTables; // g_interruptLock

struct DeferredMessage {
    std::shared_ptr<MessageConnection> connection;
    ULONG id;
};
thread_local std::vector<DeferredMessage> t_deferredMessages;

void DeliverMessage(const std::shared_ptr<MessageConnection>& connection, ULONG id)
{
    std::shared_ptr<_KINTERRUPT> interrupt;
    {
        std::lock_guard<std::mutex> hold(g_interruptLock);
        if (!connection->connected || id >= connection->interrupts.size())
            return;
        interrupt = connection->interrupts[id];
        if (KeGetCurrentIrql() >= interrupt->syncIrql) {
            t_deferredMessages.push_back(DeferredMessage { connection, id });
            t_interruptsDeferred = true;
            return;
        }
        ++connection->delivering;
    }
    KIRQL old;
    KeRaiseIrql(interrupt->syncIrql, &old);
    KeAcquireSpinLockAtDpcLevel(interrupt->lock);
    {
        CallbackCheck check("message service routine", interrupt->driver);
        interrupt->messageIsr(interrupt.get(), interrupt->context, id);
    }
    KeReleaseSpinLockFromDpcLevel(interrupt->lock);
    KeLowerIrql(old);
    std::lock_guard<std::mutex> hold(g_interruptLock);
    if (--connection->delivering == 0)
        g_deliveryDone.notify_all();
}

// The MSI capability in the function's list, or 0.
std::uint32_t FindMsiCapability(HardwareFunction* function)
{
    std::uint32_t status = 0;
    std::uint32_t at = 0;
    if (!function->ReadConfig(PCI_CFG_STATUS, 2, status) || !(status & PCI_STATUS_CAPABILITIES_LIST)
        || !function->ReadConfig(PCI_CFG_CAPABILITIES, 1, at))
        return 0;
    for (int hops = 0; at >= 0x40 && at < PCI_CFG_SIZE && hops < 48; ++hops) {
        std::uint32_t id = 0;
        std::uint32_t next = 0;
        function->ReadConfig(at & ~3u, 1, id);
        function->ReadConfig((at & ~3u) + 1, 1, next);
        if (id == PCI_CAPABILITY_ID_MSI)
            return at & ~3u;
        at = next;
    }
    return 0;
}

// The device IRQL of the function's interrupts: its line's, as the START resources give.
KIRQL DeviceIrql(HardwareFunction* function)
{
    InterruptLine* line = function->Line();
    return static_cast<KIRQL>(KERNEL_DEVICE_IRQL_BASE + (line != nullptr ? line->Number() % 24 : 0));
}

constexpr std::uint32_t kMessageAddress = 0xFEE00000u;
constexpr ULONG kMessageVectorBase = 0x100;

NTSTATUS ConnectMessages(IO_CONNECT_INTERRUPT_MESSAGE_BASED_PARAMETERS& parameters,
    HardwareFunction* function, std::uint32_t capability)
{
    std::uint32_t control = 0;
    function->ReadConfig(capability + PCI_MSI_CONTROL, 2, control);
    const unsigned log2 = (control >> PCI_MSI_CAPABLE_SHIFT) & 7;
    const ULONG count = 1u << std::min(log2, 5u);
    {
        std::lock_guard<std::mutex> hold(g_interruptLock);
        for (const auto& [table, connection] : g_messageTables)
            if (connection->function == function)
                return STATUS_INVALID_PARAMETER; // the device's messages are connected already
    }
    auto connection = std::make_shared<MessageConnection>();
    connection->function = function;
    connection->capability = capability;
    const size_t bytes
        = offsetof(IO_INTERRUPT_MESSAGE_INFO, MessageInfo) + count * sizeof(IO_INTERRUPT_MESSAGE_INFO_ENTRY);
    connection->table = static_cast<PIO_INTERRUPT_MESSAGE_INFO>(std::calloc(1, bytes));
    if (connection->table == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    const KIRQL irql = DeviceIrql(function);
    const KIRQL syncIrql = std::max(irql, parameters.SynchronizeIrql);
    connection->table->UnifiedIrql = irql;
    connection->table->MessageCount = count;
    for (ULONG id = 0; id < count; ++id) {
        auto interrupt = std::make_shared<_KINTERRUPT>();
        interrupt->messageIsr = parameters.MessageServiceRoutine;
        interrupt->messageId = id;
        interrupt->context = parameters.ServiceContext;
        // Every message shares the one lock: the driver's, or the first object's own.
        interrupt->lock = parameters.SpinLock != nullptr ? parameters.SpinLock
            : id == 0                                    ? &interrupt->ownLock
                                                         : connection->interrupts[0]->lock;
        interrupt->irql = irql;
        interrupt->syncIrql = syncIrql;
        interrupt->vector = kMessageVectorBase + id;
        interrupt->driver = CurrentDriver();
        IO_INTERRUPT_MESSAGE_INFO_ENTRY& entry = connection->table->MessageInfo[id];
        entry.MessageAddress.QuadPart = kMessageAddress;
        entry.TargetProcessorSet = 1;
        entry.InterruptObject = interrupt.get();
        entry.MessageData = id;
        entry.Vector = interrupt->vector;
        entry.Irql = irql;
        entry.Mode = Latched;
        entry.Polarity = InterruptActiveHigh;
        connection->interrupts.push_back(std::move(interrupt));
    }
    {
        std::lock_guard<std::mutex> hold(g_interruptLock);
        g_messageTables[connection->table] = connection;
        for (const auto& interrupt : connection->interrupts)
            g_interrupts[interrupt.get()] = interrupt;
    }
    function->SetMessageReceiver([connection](std::uint32_t id) { DeliverMessage(connection, id); });
    // As the bus driver programs the capability: where messages go, all granted, enabled.
    function->WriteConfig(capability + PCI_MSI_ADDRESS, 4, kMessageAddress);
    function->WriteConfig(capability + PCI_MSI_DATA, 2, 0);
    function->WriteConfig(capability + PCI_MSI_CONTROL, 2,
        (control & ~(7u << PCI_MSI_GRANTED_SHIFT)) | (log2 << PCI_MSI_GRANTED_SHIFT) | PCI_MSI_ENABLE);
    *parameters.ConnectionContext.InterruptMessageTable = connection->table;
    return STATUS_SUCCESS;
}

void DisconnectMessages(PIO_INTERRUPT_MESSAGE_INFO table)
{
    std::shared_ptr<MessageConnection> connection;
    {
        std::lock_guard<std::mutex> hold(g_interruptLock);
        auto it = g_messageTables.find(table);
        if (it == g_messageTables.end()) {
            ReportFault(rule::kBadArgument, "IoDisconnectInterruptEx: not a connected message table");
            return;
        }
        connection = it->second;
        g_messageTables.erase(it);
        connection->connected = false;
        for (const auto& interrupt : connection->interrupts)
            g_interrupts.erase(interrupt.get());
    }
    HardwareFunction* function = connection->function;
    function->SetMessageReceiver({});
    std::uint32_t control = 0;
    function->ReadConfig(connection->capability + PCI_MSI_CONTROL, 2, control);
    function->WriteConfig(
        connection->capability + PCI_MSI_CONTROL, 2, control & ~std::uint32_t { PCI_MSI_ENABLE });
    {
        // An ISR may be running on another thread: the driver frees its context next.
        std::unique_lock<std::mutex> hold(g_interruptLock);
        g_deliveryDone.wait(hold, [&connection] { return connection->delivering == 0; });
    }
    std::free(connection->table);
    connection->table = nullptr;
}

InterruptLine* FindLine(ULONG vector)
{
    for (HardwareFunction* function : HardwareBus::Instance().Functions()) {
        InterruptLine* line = function->Line();
        if (line != nullptr && line->Number() == vector)
            return line;
    }
    return nullptr;
}

// Counts a delivery of the line in progress for its lifetime; a line no longer
// connected is not touched (its board may be gone).
class Delivery {
public:
    explicit Delivery(InterruptLine* line)
    {
        std::lock_guard<std::mutex> hold(g_interruptLock);
        auto it = g_lines.find(line);
        if (it == g_lines.end() || it->second.interrupts->empty())
            return;
        record_ = &it->second;
        interrupts_ = record_->interrupts;
        ++record_->delivering;
    }
    ~Delivery()
    {
        if (record_ == nullptr)
            return;
        std::lock_guard<std::mutex> hold(g_interruptLock);
        if (--record_->delivering == 0)
            g_deliveryDone.notify_all();
    }
    Delivery(const Delivery&) = delete;
    Delivery& operator=(const Delivery&) = delete;
    const InterruptList& Interrupts() const { return *interrupts_; }
    bool Connected() const { return record_ != nullptr; }

private:
    LineRecord* record_ = nullptr;
    std::shared_ptr<const InterruptList> interrupts_;
};

void Deliver(InterruptLine* line)
{
    Delivery delivery(line);
    if (!delivery.Connected())
        return;
    const InterruptList& interrupts = delivery.Interrupts();
    int unclaimed = 0;
    for (int round = 0;; ++round) {
        if (!line->IsAsserted())
            return;
        KIRQL highest = 0;
        for (const auto& interrupt : interrupts)
            highest = std::max(highest, interrupt->syncIrql);
        if (KeGetCurrentIrql() >= highest) {
            if (std::find(t_deferred.begin(), t_deferred.end(), line) == t_deferred.end())
                t_deferred.push_back(line);
            t_interruptsDeferred = true;
            return;
        }
        bool claimed = false;
        for (const auto& interrupt : interrupts) {
            KIRQL old;
            KeRaiseIrql(interrupt->syncIrql, &old);
            KeAcquireSpinLockAtDpcLevel(interrupt->lock);
            {
                CallbackCheck check("interrupt service routine", interrupt->driver);
                claimed = interrupt->isr(interrupt.get(), interrupt->context) != FALSE;
            }
            KeReleaseSpinLockFromDpcLevel(interrupt->lock);
            KeLowerIrql(old);
            if (claimed)
                break;
        }
        unclaimed = claimed ? 0 : unclaimed + 1;
        if (unclaimed >= kUnclaimedLimit || round >= kStormLimit) {
            if (line->IsAsserted()) {
                char text[96];
                std::snprintf(text, sizeof text, "line %u stays asserted: %s", line->Number(),
                    claimed ? "the ISR never quiets the device" : "no ISR claims it");
                ReportFault(rule::kInterruptStorm, text);
            }
            return;
        }
    }
}

void InterruptLoop()
{
    static _KTHREAD interruptThread {};
    interruptThread.Header.Type = kThread;
    InitializeListHead(&interruptThread.Header.WaitListHead);
    interruptThread.id = NextThreadNumber();
    BecomeKernelThread(&interruptThread);
    std::vector<InterruptLine*> lines;
    std::unique_lock<std::mutex> hold(g_assertLock);
    for (;;) {
        g_asserted.wait(hold, [] { return !g_assertedLines.empty() || g_interruptThreadStop; });
        if (g_interruptThreadStop) {
            g_interruptThreadRunning = false;
            g_asserted.notify_all();
            return;
        }
        lines.swap(g_assertedLines);
        hold.unlock();
        // As a processor drains its DPC queue when it leaves the interrupt: the DPCs
        // run here, after every ISR, unless one is running on the DPC thread already.
        HoldDpcWakeups(true);
        for (InterruptLine* line : lines)
            Deliver(line);
        HoldDpcWakeups(false);
        while (RunOneDpc()) { }
        if (DpcQueued())
            WakeDpcWaiters();
        lines.clear();
        hold.lock();
    }
}

// The line listener: who runs the ISRs depends on the mode.
void LineChanged(InterruptLine* line, bool asserted)
{
    if (!asserted)
        return;
    if (g_interruptThreadOn.load(std::memory_order_acquire)) {
        bool queued = false;
        {
            std::lock_guard<std::mutex> hold(g_assertLock);
            if (g_interruptThreadRunning && !g_interruptThreadStop) {
                if (std::find(g_assertedLines.begin(), g_assertedLines.end(), line) == g_assertedLines.end())
                    g_assertedLines.push_back(line);
                queued = true;
            }
        }
        if (queued) {
            // Outside the lock, so that the woken thread does not block on it at once.
            g_asserted.notify_all();
            return;
        }
    }
    Deliver(line);
}

} // namespace

void StartInterruptThread()
{
    std::unique_lock<std::mutex> hold(g_assertLock);
    g_asserted.wait(hold, [] { return !g_interruptThreadRunning; });
    g_interruptThreadRunning = true;
    g_interruptThreadStop = false;
    g_interruptThreadOn.store(true, std::memory_order_release);
    std::thread(InterruptLoop).detach();
}

void StopInterruptThread()
{
    std::vector<InterruptLine*> left;
    {
        std::unique_lock<std::mutex> hold(g_assertLock);
        g_interruptThreadOn.store(false, std::memory_order_release);
        g_interruptThreadStop = true;
        g_asserted.notify_all();
        g_asserted.wait(hold, [] { return !g_interruptThreadRunning; });
        left.swap(g_assertedLines);
    }
    // A line asserted just before the switch is served now, as the deterministic mode would have.
    for (InterruptLine* line : left)
        Deliver(line);
}

thread_local constinit bool t_interruptsDeferred = false;

void RunDeferredInterrupts()
{
    t_interruptsDeferred = false;
    if (!t_deferredMessages.empty()) {
        std::vector<DeferredMessage> messages;
        messages.swap(t_deferredMessages);
        for (const DeferredMessage& message : messages)
            DeliverMessage(message.connection, message.id);
    }
    if (t_deferred.empty())
        return;
    std::vector<InterruptLine*> lines;
    lines.swap(t_deferred);
    for (InterruptLine* line : lines)
        Deliver(line);
}

size_t ConnectedInterrupts(PDRIVER_OBJECT driver)
{
    std::lock_guard<std::mutex> hold(g_interruptLock);
    size_t count = 0;
    for (const auto& [pointer, interrupt] : g_interrupts)
        if (interrupt->driver == driver)
            ++count;
    return count;
}

} // namespace kernel::detail

using namespace kernel;
using namespace kernel::detail;

extern "C" {

NTSTATUS IoConnectInterrupt(PKINTERRUPT* InterruptObject, PKSERVICE_ROUTINE ServiceRoutine,
    PVOID ServiceContext, PKSPIN_LOCK SpinLock, ULONG Vector, KIRQL Irql, KIRQL SynchronizeIrql,
    KINTERRUPT_MODE, BOOLEAN ShareVector, KAFFINITY, BOOLEAN)
{
    if (!CheckIrql(PASSIVE_LEVEL, "IoConnectInterrupt"))
        return STATUS_UNSUCCESSFUL;
    if (InterruptObject == nullptr || ServiceRoutine == nullptr || SynchronizeIrql < Irql
        || Irql <= DISPATCH_LEVEL)
        return STATUS_INVALID_PARAMETER;
    InterruptLine* line = FindLine(Vector);
    if (line == nullptr)
        return STATUS_INVALID_PARAMETER;
    auto interrupt = std::make_shared<_KINTERRUPT>();
    interrupt->isr = ServiceRoutine;
    interrupt->context = ServiceContext;
    interrupt->lock = SpinLock != nullptr ? SpinLock : &interrupt->ownLock;
    interrupt->irql = Irql;
    interrupt->syncIrql = SynchronizeIrql;
    interrupt->vector = Vector;
    interrupt->driver = CurrentDriver();
    interrupt->line = line;
    bool first;
    {
        std::lock_guard<std::mutex> hold(g_interruptLock);
        LineRecord& record = g_lines[line];
        if (!record.interrupts->empty() && !ShareVector)
            return STATUS_INVALID_PARAMETER;
        first = record.interrupts->empty();
        record.line = line;
        auto interrupts = std::make_shared<InterruptList>(*record.interrupts);
        interrupts->push_back(interrupt);
        record.interrupts = std::move(interrupts);
        g_interrupts[interrupt.get()] = interrupt;
    }
    if (first) {
        InterruptLine::ListenerId id
            = line->AddListener([line](bool asserted) { LineChanged(line, asserted); });
        std::lock_guard<std::mutex> hold(g_interruptLock);
        g_lines[line].listener = id;
    }
    *InterruptObject = interrupt.get();
    // A line already asserted when the driver connects is served now.
    LineChanged(line, true);
    return STATUS_SUCCESS;
}

VOID IoDisconnectInterrupt(PKINTERRUPT InterruptObject)
{
    if (!CheckIrql(PASSIVE_LEVEL, "IoDisconnectInterrupt"))
        return;
    InterruptLine* line = nullptr;
    InterruptLine::ListenerId listener = 0;
    {
        std::unique_lock<std::mutex> hold(g_interruptLock);
        auto it = g_interrupts.find(InterruptObject);
        if (it == g_interrupts.end())
            return;
        if (it->second->messageIsr != nullptr) {
            ReportFault(rule::kBadArgument,
                "IoDisconnectInterrupt: a message's interrupt object goes with its table "
                "(IoDisconnectInterruptEx)");
            return;
        }
        line = it->second->line;
        LineRecord& record = g_lines[line];
        auto interrupts = std::make_shared<InterruptList>(*record.interrupts);
        interrupts->erase(std::remove(interrupts->begin(), interrupts->end(), it->second), interrupts->end());
        if (interrupts->empty()) {
            listener = record.listener;
            record.listener = 0;
        }
        record.interrupts = std::move(interrupts);
        g_interrupts.erase(it);
        // The ISR may be running on another thread: the driver frees its context next.
        g_deliveryDone.wait(hold, [&record] { return record.delivering == 0; });
        if (record.interrupts->empty() && record.listener == 0)
            g_lines.erase(line);
    }
    if (listener != 0)
        line->RemoveListener(listener);
}

NTSTATUS IoConnectInterruptEx(PIO_CONNECT_INTERRUPT_PARAMETERS Parameters)
{
    if (!CheckIrql(PASSIVE_LEVEL, "IoConnectInterruptEx"))
        return STATUS_UNSUCCESSFUL;
    if (Parameters == nullptr)
        return STATUS_INVALID_PARAMETER;
    switch (Parameters->Version) {
    case CONNECT_FULLY_SPECIFIED: {
        IO_CONNECT_INTERRUPT_FULLY_SPECIFIED_PARAMETERS& p = Parameters->FullySpecified;
        if (p.PhysicalDeviceObject == nullptr)
            return STATUS_INVALID_PARAMETER;
        return IoConnectInterrupt(p.InterruptObject, p.ServiceRoutine, p.ServiceContext, p.SpinLock, p.Vector,
            p.Irql, p.SynchronizeIrql, p.InterruptMode, p.ShareVector, p.ProcessorEnableMask, p.FloatingSave);
    }
    case CONNECT_LINE_BASED:
    case CONNECT_MESSAGE_BASED: {
        // Both forms start with the device, the object or table pointer and the routine.
        PDEVICE_OBJECT pdo = Parameters->LineBased.PhysicalDeviceObject;
        HardwareFunction* function = HardwareBus::Instance().FunctionOfDevice(pdo);
        if (function == nullptr)
            return STATUS_INVALID_PARAMETER;
        PKSERVICE_ROUTINE lineRoutine = Parameters->LineBased.ServiceRoutine;
        if (Parameters->Version == CONNECT_MESSAGE_BASED) {
            IO_CONNECT_INTERRUPT_MESSAGE_BASED_PARAMETERS& p = Parameters->MessageBased;
            if (p.ConnectionContext.Generic == nullptr)
                return STATUS_INVALID_PARAMETER;
            // Messages only where the function has them and its installation asked for them.
            if (std::uint32_t capability = FindMsiCapability(function);
                capability != 0 && MsiSupported(function)) {
                if (p.MessageServiceRoutine == nullptr)
                    return STATUS_INVALID_PARAMETER;
                return ConnectMessages(p, function, capability);
            }
            // No messages: the line, through the fall-back routine, told by the version.
            if (p.FallBackServiceRoutine == nullptr)
                return STATUS_NOT_FOUND;
            lineRoutine = p.FallBackServiceRoutine;
        }
        IO_CONNECT_INTERRUPT_LINE_BASED_PARAMETERS& p = Parameters->LineBased;
        InterruptLine* line = function->Line();
        if (line == nullptr)
            return STATUS_NOT_FOUND;
        if (p.InterruptObject == nullptr || lineRoutine == nullptr)
            return STATUS_INVALID_PARAMETER;
        const KIRQL irql = DeviceIrql(function);
        NTSTATUS status = IoConnectInterrupt(p.InterruptObject, lineRoutine, p.ServiceContext, p.SpinLock,
            line->Number(), irql, std::max(irql, p.SynchronizeIrql), LevelSensitive, TRUE, 1, p.FloatingSave);
        if (NT_SUCCESS(status))
            Parameters->Version = CONNECT_LINE_BASED;
        return status;
    }
    case CONNECT_FULLY_SPECIFIED_GROUP:
    case CONNECT_MESSAGE_BASED_PASSIVE:
        return STATUS_NOT_SUPPORTED;
    default:
        return STATUS_INVALID_PARAMETER;
    }
}

VOID IoDisconnectInterruptEx(PIO_DISCONNECT_INTERRUPT_PARAMETERS Parameters)
{
    if (!CheckIrql(PASSIVE_LEVEL, "IoDisconnectInterruptEx"))
        return;
    if (Parameters == nullptr)
        return;
    switch (Parameters->Version) {
    case CONNECT_FULLY_SPECIFIED:
    case CONNECT_LINE_BASED:
        IoDisconnectInterrupt(Parameters->ConnectionContext.InterruptObject);
        return;
    case CONNECT_MESSAGE_BASED:
        DisconnectMessages(Parameters->ConnectionContext.InterruptMessageTable);
        return;
    default:
        ReportFault(
            rule::kBadArgument, "IoDisconnectInterruptEx: not a version IoConnectInterruptEx answered");
        return;
    }
}

BOOLEAN KeSynchronizeExecution(
    PKINTERRUPT Interrupt, PKSYNCHRONIZE_ROUTINE SynchronizeRoutine, PVOID SynchronizeContext)
{
    KIRQL old;
    KeRaiseIrql(std::max(KeGetCurrentIrql(), Interrupt->syncIrql), &old);
    KeAcquireSpinLockAtDpcLevel(Interrupt->lock);
    BOOLEAN result = SynchronizeRoutine(SynchronizeContext);
    KeReleaseSpinLockFromDpcLevel(Interrupt->lock);
    KeLowerIrql(old);
    return result;
}

KIRQL KeAcquireInterruptSpinLock(PKINTERRUPT Interrupt)
{
    KIRQL old;
    KeRaiseIrql(std::max(KeGetCurrentIrql(), Interrupt->syncIrql), &old);
    KeAcquireSpinLockAtDpcLevel(Interrupt->lock);
    return old;
}

VOID KeReleaseInterruptSpinLock(PKINTERRUPT Interrupt, KIRQL OldIrql)
{
    KeReleaseSpinLockFromDpcLevel(Interrupt->lock);
    KeLowerIrql(OldIrql);
}

} // extern "C"
