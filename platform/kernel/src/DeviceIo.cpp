// User mode's way in: the device opener the layer registers with the user-mode
// layer, file objects, and the IRPs the I/O manager builds for CreateFile,
// ReadFile, WriteFile, DeviceIoControl, FlushFileBuffers, CancelIo and the last
// CloseHandle, with the platform's buffering rules.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <kernel/Verifier.h>
#include <win32/Errors.h>
#include <win32/FileIo.h>
#include <win32/Threads.h>
#include <win32/TinyLock.h>

#include "IoManager.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define KERNEL_POISON(address, size) ASAN_POISON_MEMORY_REGION((address), (size))
#define KERNEL_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION((address), (size))
#else
#define KERNEL_POISON(address, size) ((void)(address), (void)(size))
#define KERNEL_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

namespace kernel::detail {
namespace {

// What a driver finds in the part of a buffered request's system buffer that
// user mode did not fill; never copied back.
constexpr unsigned char kPoison = 0xE7;

struct Request;

// The file object a driver sees, with the layer's bookkeeping around it.
struct FileRecord {
    FILE_OBJECT object {};
    // Set before the record is listed in g_files, where other threads read them.
    const PDEVICE_OBJECT device; // the device the name resolved to
    const PDEVICE_OBJECT top; // where requests enter
    // Their drivers, compared at a driver's unload, when the devices may be gone.
    const PDRIVER_OBJECT deviceDriver;
    const PDRIVER_OBJECT topDriver;
    win32::TinyLock lock;
    // lock: IRPs in flight; a vector keeps its room, so a request costs no node.
    // A request is kept alive by its sender while the sender runs, and by its own
    // `self` once it is left pending.
    std::vector<Request*> requests;
    bool cleanedUp = false; // lock
    bool closed = false; // lock
    std::weak_ptr<FileRecord> self;

    FileRecord(PDEVICE_OBJECT device, PDEVICE_OBJECT top);
    ~FileRecord();
    FileRecord(const FileRecord&) = delete;
    FileRecord& operator=(const FileRecord&) = delete;
};

// Every file object, for the count of requests in flight at REMOVE.
std::mutex g_filesLock;
std::vector<FileRecord*> g_files; // g_filesLock

FileRecord::FileRecord(PDEVICE_OBJECT device, PDEVICE_OBJECT top)
    : device(device)
    , top(top)
    , deviceDriver(device->DriverObject)
    , topDriver(top->DriverObject)
{
    std::lock_guard<std::mutex> hold(g_filesLock);
    g_files.push_back(this);
}

FileRecord::~FileRecord()
{
    std::lock_guard<std::mutex> hold(g_filesLock);
    g_files.erase(std::find(g_files.begin(), g_files.end(), this));
}

// A request lives in its file's list from the moment it is sent until its final
// completion. While its sender still runs, the sender's handle keeps the file
// alive; a request left pending takes a reference of its own (`filePin`).
struct Request : std::enable_shared_from_this<Request> {
    PIRP irp = nullptr;
    FileRecord* file = nullptr;
    std::shared_ptr<FileRecord> filePin; // file->lock
    std::shared_ptr<Request> self; // file->lock: a pending request owns itself
    UCHAR major = 0;
    ULONG method = METHOD_BUFFERED;
    bool buffered = false; // results come back through the system buffer
    void* userOutput = nullptr;
    ULONG outputLength = 0;
    OVERLAPPED* overlapped = nullptr;
    DWORD thread = 0;
    KEVENT done; // set at final completion when somebody waits for it
    NTSTATUS status = STATUS_PENDING;
    ULONG_PTR information = 0;
    // Set under file->lock once status and information are final; read without it
    // by the sender, which then needs no lock to take its results.
    std::atomic<bool> finished { false };
    bool waiter = false; // file->lock: `done` is to be set
    bool doneSet = false; // `done` was set and must be cleared before reuse
    int pins = 0; // file->lock: a canceller still uses the IRP
    bool releaseDue = false;
    // Set at final completion (file->lock): no canceller held the request then, and
    // none can find it any more, so its sender may take it again for its next request.
    bool reusable = false;
    // The system buffer of a small request: signals and serial bytes travel this way,
    // and a pool block each would cost more than the request. Only the requested
    // bytes are addressable, so an overrun is still caught where it can be.
    static constexpr ULONG kSmallBuffer = 64;
    alignas(16) unsigned char small[kSmallBuffer];

    Request()
    {
        KeInitializeEvent(&done, NotificationEvent, FALSE);
        KERNEL_POISON(small, sizeof small);
    }
    ~Request() { KERNEL_UNPOISON(small, sizeof small); }
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;
};

void SendClose(PVOID parameter);

void SendSimple(FileRecord& file, UCHAR major)
{
    PIRP irp = IoAllocateIrp(file.top->StackSize, FALSE);
    if (irp == nullptr) {
        // The driver will never see this request: say so rather than drop it quietly.
        std::fprintf(stderr, "kernel: %s not sent to %s: no memory for its IRP\n", MajorName(major),
            DriverName(file.top->DriverObject).c_str());
        return;
    }
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK status {};
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = major;
    next->FileObject = &file.object;
    irp->Tail.Overlay.OriginalFileObject = &file.object;
    irp->UserIosb = &status;
    irp->UserEvent = &event;
    irp->RequestorMode = UserMode;
    SetIrpKind(irp, IrpKind::Threaded, nullptr);
    if (IoCallDriver(file.top, irp) == STATUS_PENDING)
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
}

void CloseIfIdleLocked(FileRecord& file, std::unique_lock<win32::TinyLock>& lock)
{
    if (!file.cleanedUp || file.closed || !file.requests.empty())
        return;
    file.closed = true;
    std::shared_ptr<FileRecord> keep = file.self.lock();
    lock.unlock();
    if (KeGetCurrentIrql() == PASSIVE_LEVEL)
        SendClose(new std::shared_ptr<FileRecord>(keep));
    else
        QueueLayerWork(SendClose, new std::shared_ptr<FileRecord>(keep));
    lock.lock();
}

void SendClose(PVOID parameter)
{
    std::unique_ptr<std::shared_ptr<FileRecord>> holder(static_cast<std::shared_ptr<FileRecord>*>(parameter));
    FileRecord& file = **holder;
    SendSimple(file, IRP_MJ_CLOSE);
    DropFileReference(file.device);
}

// A small request's system buffer is its own; a larger one comes from the pool.
void* SystemBufferOf(ULONG size, void* context)
{
    auto* request = static_cast<Request*>(context);
    if (size > Request::kSmallBuffer)
        return ExAllocatePoolWithTag(NonPagedPool, size, kIoPoolTag);
    KERNEL_UNPOISON(request->small, size);
    return request->small;
}

void FreeBuffers(PIRP irp, Request& request)
{
    if (irp->AssociatedIrp.SystemBuffer == request.small)
        KERNEL_POISON(request.small, sizeof request.small);
    else if (irp->AssociatedIrp.SystemBuffer != nullptr)
        ExFreePoolWithTag(irp->AssociatedIrp.SystemBuffer, kIoPoolTag);
    irp->AssociatedIrp.SystemBuffer = nullptr;
    if (irp->MdlAddress != nullptr) {
        if (irp->MdlAddress->MdlFlags & MDL_PAGES_LOCKED)
            MmUnlockPages(irp->MdlAddress);
        IoFreeMdl(irp->MdlAddress);
        irp->MdlAddress = nullptr;
    }
}

// Final completion of a user request: runs once, on the completing thread.
void FinishRequest(PIRP irp, void* context)
{
    auto* request = static_cast<Request*>(context);
    NTSTATUS status = irp->IoStatus.Status;
    ULONG_PTR information = irp->IoStatus.Information;
    bool returnsData = request->major == IRP_MJ_READ || request->major == IRP_MJ_DEVICE_CONTROL
        || request->major == IRP_MJ_INTERNAL_DEVICE_CONTROL;
    // A write's Information beyond its length is refused like a read's.
    if ((returnsData || request->major == IRP_MJ_WRITE) && information > request->outputLength) {
        DriverScope scope(request->file->top->DriverObject);
        char text[96];
        std::snprintf(text, sizeof text, " Information %llu above the output length %u",
            static_cast<unsigned long long>(information), request->outputLength);
        ReportFault(rule::kInformationTooLarge, DescribeIrp(irp) + text);
        information = request->outputLength;
    }
    if (request->buffered && returnsData && !NT_ERROR(status) && information > 0
        && request->userOutput != nullptr)
        std::memcpy(request->userOutput, irp->AssociatedIrp.SystemBuffer, information);
    FreeBuffers(irp, *request);

    // Destroyed last, in this order: the file outlives the request's last use.
    std::shared_ptr<FileRecord> filePin;
    std::shared_ptr<Request> keep;
    OVERLAPPED* overlapped = request->overlapped;
    std::optional<win32::OverlappedCompletion> completion;
    if (overlapped != nullptr)
        completion.emplace(overlapped);
    FileRecord& file = *request->file;
    std::unique_lock<win32::TinyLock> lock(file.lock);
    request->status = status;
    request->information = information;
    // With the request leaving the file's list: a GetOverlappedResult that no longer
    // finds it reads the result, never a status still pending.
    if (completion)
        completion->Publish(status, information);
    auto entry = std::find(file.requests.begin(), file.requests.end(), request);
    if (entry != file.requests.end()) {
        *entry = file.requests.back();
        file.requests.pop_back();
    }
    keep = std::move(request->self);
    filePin = std::move(request->filePin);
    bool release = request->pins == 0;
    request->releaseDue = !release;
    request->reusable = release && overlapped == nullptr;
    bool signal = request->waiter;
    request->doneSet = signal;
    // A cleanup that comes later finds this request gone and closes by itself.
    bool closeDue = file.cleanedUp;
    // Last: a sender that sees it may return and take the record for its next request,
    // so from here on only a waiting sender's event is touched.
    request->finished.store(true, std::memory_order_release);
    lock.unlock();
    if (release)
        ReleaseIrp(irp);
    if (completion)
        completion->Signal();
    if (signal)
        KeSetEvent(&request->done, IO_NO_INCREMENT, FALSE);
    if (!closeDue)
        return;
    lock.lock();
    CloseIfIdleLocked(file, lock);
}

// The calling thread's last finished request, taken again by its next one: a
// synchronous request then costs no allocation.
thread_local std::shared_ptr<Request> t_spareRequest;

std::shared_ptr<Request> TakeRequest()
{
    std::shared_ptr<Request> request = std::move(t_spareRequest);
    if (request == nullptr)
        return std::make_shared<Request>();
    if (request->doneSet)
        KeClearEvent(&request->done);
    request->irp = nullptr;
    request->method = METHOD_BUFFERED;
    request->buffered = false;
    request->status = STATUS_PENDING;
    request->information = 0;
    request->finished.store(false, std::memory_order_relaxed);
    request->waiter = false;
    request->doneSet = false;
    request->pins = 0;
    request->releaseDue = false;
    request->reusable = false;
    return request;
}

void GiveBackRequest(std::shared_ptr<Request>&& request)
{
    if (request->reusable && request.use_count() == 1)
        t_spareRequest = std::move(request);
}

DWORD ProbeUser(const void* buffer, ULONG length, bool write)
{
    if (length == 0)
        return ERROR_SUCCESS;
    if (buffer == nullptr)
        return ERROR_NOACCESS;
    NTSTATUS status = write ? ProbeForWriteSafe(const_cast<void*>(buffer), length, 1)
                            : ProbeForReadSafe(buffer, length, 1);
    return NT_SUCCESS(status) ? ERROR_SUCCESS : ERROR_NOACCESS;
}

// The handle table's object: destroyed when the last handle closes, which sends
// CLEANUP now and CLOSE once no IRP holds the file.
class DeviceHandle : public win32::FileObject {
public:
    explicit DeviceHandle(std::shared_ptr<FileRecord> file)
        : file_(std::move(file))
    {
    }

    ~DeviceHandle() override
    {
        SendSimple(*file_, IRP_MJ_CLEANUP);
        std::unique_lock<win32::TinyLock> lock(file_->lock);
        file_->cleanedUp = true;
        CloseIfIdleLocked(*file_, lock);
    }

    DWORD Read(void* buffer, DWORD length, DWORD* transferred, OVERLAPPED* overlapped) override
    {
        if (!file_->object.ReadAccess)
            return win32::ErrorFromStatus(STATUS_ACCESS_DENIED);
        if (DWORD error = ProbeUser(buffer, length, true))
            return error;
        return Submit(IRP_MJ_READ, 0, nullptr, 0, buffer, length, transferred, overlapped);
    }

    DWORD Write(const void* buffer, DWORD length, DWORD* transferred, OVERLAPPED* overlapped) override
    {
        if (!file_->object.WriteAccess)
            return win32::ErrorFromStatus(STATUS_ACCESS_DENIED);
        if (DWORD error = ProbeUser(buffer, length, false))
            return error;
        return Submit(
            IRP_MJ_WRITE, 0, const_cast<void*>(buffer), length, nullptr, length, transferred, overlapped);
    }

    DWORD IoControl(DWORD code, void* input, DWORD inputLength, void* output, DWORD outputLength,
        DWORD* returned, OVERLAPPED* overlapped) override
    {
        // The code's access bits against the handle's rights, before the buffers are
        // looked at or the driver sees anything.
        DWORD needed = (code >> 14) & 3;
        if (((needed & FILE_READ_ACCESS) && !file_->object.ReadAccess)
            || ((needed & FILE_WRITE_ACCESS) && !file_->object.WriteAccess))
            return win32::ErrorFromStatus(STATUS_ACCESS_DENIED);
        if (METHOD_FROM_CTL_CODE(code) != METHOD_NEITHER) {
            if (DWORD error = ProbeUser(input, inputLength, false))
                return error;
            if (DWORD error = ProbeUser(output, outputLength, METHOD_FROM_CTL_CODE(code) != METHOD_IN_DIRECT))
                return error;
        }
        return Submit(
            IRP_MJ_DEVICE_CONTROL, code, input, inputLength, output, outputLength, returned, overlapped);
    }

    DWORD Flush() override
    {
        return Submit(IRP_MJ_FLUSH_BUFFERS, 0, nullptr, 0, nullptr, 0, nullptr, nullptr);
    }

    DWORD Cancel(OVERLAPPED* overlapped, bool allThreads) override
    {
        DWORD thread = GetCurrentThreadId();
        std::vector<std::shared_ptr<Request>> targets;
        {
            std::lock_guard<win32::TinyLock> hold(file_->lock);
            for (Request* request : file_->requests) {
                bool match = overlapped != nullptr ? request->overlapped == overlapped
                                                   : (allThreads || request->thread == thread);
                if (match && !request->finished) {
                    request->pins++;
                    targets.push_back(request->shared_from_this());
                }
            }
        }
        for (const auto& request : targets) {
            IoCancelIrp(request->irp);
            bool release;
            {
                std::lock_guard<win32::TinyLock> hold(file_->lock);
                release = --request->pins == 0 && request->releaseDue;
                if (release)
                    request->releaseDue = false;
            }
            if (release)
                ReleaseIrp(request->irp);
        }
        return targets.empty() ? ERROR_NOT_FOUND : ERROR_SUCCESS;
    }

    DWORD WaitOverlapped(OVERLAPPED* overlapped, bool wait) override
    {
        std::shared_ptr<Request> request;
        {
            std::lock_guard<win32::TinyLock> hold(file_->lock);
            for (Request* r : file_->requests)
                if (r->overlapped == overlapped)
                    request = r->shared_from_this();
            if (request != nullptr && wait)
                request->waiter = true;
        }
        if (request == nullptr)
            return ERROR_SUCCESS;
        if (!wait)
            return ERROR_IO_INCOMPLETE;
        // A wait given up (a deadlock reported) is a failure, never a result.
        if (KeWaitForSingleObject(&request->done, Executive, UserMode, FALSE, nullptr) != STATUS_WAIT_0
            && !request->finished.load(std::memory_order_acquire))
            return win32::ErrorFromStatus(STATUS_POSSIBLE_DEADLOCK);
        return ERROR_SUCCESS;
    }

private:
    // Waits for a synchronous request to finish. False when the wait was given up (the
    // virtual clock's deadlock report ends a wait nothing can end) with the request still
    // in flight: it stays its driver's until completed, then frees itself, and its results
    // go nowhere, since its sender has returned.
    bool AwaitRequest(std::shared_ptr<Request>& request)
    {
        while (KeWaitForSingleObject(&request->done, Executive, UserMode, FALSE, nullptr) != STATUS_WAIT_0) {
            std::lock_guard<win32::TinyLock> hold(file_->lock);
            if (request->finished.load(std::memory_order_relaxed))
                continue; // finished meanwhile: its event is about to be set
            request->userOutput = nullptr;
            request->waiter = false;
            request->filePin = file_;
            Request* abandoned = request.get();
            abandoned->self = std::move(request);
            return false;
        }
        return true;
    }

    DWORD Submit(UCHAR major, DWORD code, void* input, DWORD inputLength, void* output, DWORD outputLength,
        DWORD* returned, OVERLAPPED* overlapped)
    {
        PDEVICE_OBJECT top = file_->top;
        std::shared_ptr<Request> request = TakeRequest();
        request->file = file_.get();
        request->major = major;
        request->overlapped = overlapped;
        request->thread = GetCurrentThreadId();
        request->userOutput = output;
        request->outputLength = outputLength;

        PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
        if (irp == nullptr)
            return ERROR_NOT_ENOUGH_MEMORY;
        request->irp = irp;
        irp->RequestorMode = UserMode;
        irp->Tail.Overlay.OriginalFileObject = &file_->object;
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
        next->MajorFunction = major;
        next->FileObject = &file_->object;

        bool ok = true;
        TransferBuffers how { SystemBufferOf, request.get(), UserMode, false };
        if (major == IRP_MJ_DEVICE_CONTROL) {
            request->method = METHOD_FROM_CTL_CODE(code);
            ok = SetUpControlTransfer(
                irp, code, input, inputLength, output, outputLength, how, request->buffered);
            if (ok && request->buffered && outputLength > inputLength) {
                auto* bytes = static_cast<unsigned char*>(irp->AssociatedIrp.SystemBuffer);
                std::memset(bytes + inputLength, kPoison, outputLength - inputLength);
            }
        } else if (major == IRP_MJ_READ || major == IRP_MJ_WRITE) {
            next->Parameters.Read.ByteOffset.QuadPart = overlapped != nullptr
                ? (static_cast<LONGLONG>(overlapped->OffsetHigh) << 32) | overlapped->Offset
                : file_->object.CurrentByteOffset.QuadPart;
            void* user = major == IRP_MJ_READ ? output : input;
            ok = SetUpReadWriteTransfer(irp, top, major, user, outputLength, how, request->buffered);
        }
        if (!ok) {
            FreeBuffers(irp, *request);
            ReleaseIrp(irp);
            request->reusable = true; // never sent: nobody else saw it
            GiveBackRequest(std::move(request));
            return ERROR_NOACCESS;
        }

        SetIrpKind(irp, IrpKind::User, FinishRequest, request.get());
        {
            std::lock_guard<win32::TinyLock> hold(file_->lock);
            file_->requests.push_back(request.get());
        }
        if (overlapped != nullptr)
            win32::BeginOverlapped(overlapped);
        NTSTATUS dispatched = IoCallDriver(top, irp);
        if (!request->finished.load(std::memory_order_acquire)) {
            std::lock_guard<win32::TinyLock> hold(file_->lock);
            if (!request->finished.load(std::memory_order_relaxed)) {
                if (overlapped != nullptr) {
                    // Left in flight: the file stays until the request finishes, whatever
                    // becomes of the handle.
                    request->filePin = file_;
                    Request* pending = request.get();
                    pending->self = std::move(request);
                    return ERROR_IO_PENDING;
                }
                request->waiter = true;
            }
        }
        if (request->waiter && !AwaitRequest(request)) {
            if (returned != nullptr)
                *returned = 0;
            return win32::ErrorFromStatus(STATUS_POSSIBLE_DEADLOCK);
        }
        // The driver answered STATUS_PENDING: so does the call, even when the request
        // finished before the dispatch routine returned (its OVERLAPPED holds the result).
        if (overlapped != nullptr && dispatched == STATUS_PENDING) {
            GiveBackRequest(std::move(request));
            return ERROR_IO_PENDING;
        }
        // Finished: nobody writes the results any more.
        if (returned != nullptr)
            *returned = static_cast<DWORD>(request->information);
        if ((major == IRP_MJ_READ || major == IRP_MJ_WRITE) && NT_SUCCESS(request->status)
            && overlapped == nullptr) {
            std::lock_guard<win32::TinyLock> hold(file_->lock);
            file_->object.CurrentByteOffset.QuadPart += static_cast<LONGLONG>(request->information);
        }
        NTSTATUS status = request->status;
        GiveBackRequest(std::move(request));
        if (NT_SUCCESS(status) && !NT_WARNING(status))
            return ERROR_SUCCESS;
        return win32::ErrorFromStatus(status);
    }

    std::shared_ptr<FileRecord> file_;
};

DWORD OpenDevice(
    const std::string& name, DWORD access, DWORD, DWORD, std::shared_ptr<win32::FileObject>& result)
{
    std::u16string wide = Widen(name);
    // "\\.\NAME" is "\??\NAME": only a symbolic link the driver created reaches its
    // device, never "\Device\NAME" itself.
    PDEVICE_OBJECT device = FindDevice(u"\\??\\" + wide);
    if (device == nullptr)
        return ERROR_FILE_NOT_FOUND;
    if (device->Flags & DO_DEVICE_INITIALIZING)
        return ERROR_FILE_NOT_FOUND;
    ACCESS_MASK granted = 0;
    if (NTSTATUS allowed = CheckUserModeOpen(device, access, granted); !NT_SUCCESS(allowed))
        return win32::ErrorFromStatus(allowed);
    if (!AddFileReference(device, true))
        return ERROR_ACCESS_DENIED;
    // A driver being unloaded keeps serving the handles it has, and takes no new ones.
    // Checked after the reference is taken: an unload that counted no handle never
    // sees this one.
    PDEVICE_OBJECT top = TopOfStack(device);
    if (NodeOf(device->DriverObject)->unloading.load() || NodeOf(top->DriverObject)->unloading.load()) {
        DropFileReference(device);
        return win32::ErrorFromStatus(STATUS_DELETE_PENDING);
    }
    auto file = std::make_shared<FileRecord>(device, top);
    file->self = file;
    file->object.Type = kTypeFile;
    file->object.Size = sizeof(FILE_OBJECT);
    file->object.DeviceObject = device;
    // What the open was granted, never what it asked for: a MAXIMUM_ALLOWED open reads
    // or writes only if the descriptor lets this caller.
    file->object.ReadAccess = (granted & FILE_READ_DATA) != 0;
    file->object.WriteAccess = (granted & FILE_WRITE_DATA) != 0;

    PIRP irp = IoAllocateIrp(file->top->StackSize, FALSE);
    if (irp == nullptr) {
        DropFileReference(device);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK status {};
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_CREATE;
    next->FileObject = &file->object;
    irp->Tail.Overlay.OriginalFileObject = &file->object;
    irp->RequestorMode = UserMode;
    irp->UserIosb = &status;
    irp->UserEvent = &event;
    SetIrpKind(irp, IrpKind::Threaded, nullptr);
    if (IoCallDriver(file->top, irp) == STATUS_PENDING)
        KeWaitForSingleObject(&event, Executive, UserMode, FALSE, nullptr);
    if (!NT_SUCCESS(status.Status)) {
        DropFileReference(device);
        return win32::ErrorFromStatus(status.Status);
    }
    result = std::make_shared<DeviceHandle>(file);
    return ERROR_SUCCESS;
}

} // namespace

size_t UserRequestsInFlight(const std::vector<PDEVICE_OBJECT>& stack)
{
    size_t count = 0;
    std::lock_guard<std::mutex> hold(g_filesLock);
    for (FileRecord* file : g_files) {
        if (std::find(stack.begin(), stack.end(), file->top) == stack.end())
            continue;
        std::lock_guard<win32::TinyLock> fileHold(file->lock);
        for (Request* request : file->requests)
            count += request->finished.load(std::memory_order_relaxed) ? 0 : 1;
    }
    return count;
}

size_t UserRequestsLeftTo(PDRIVER_OBJECT driver)
{
    size_t count = 0;
    std::lock_guard<std::mutex> hold(g_filesLock);
    for (FileRecord* file : g_files) {
        if (file->topDriver != driver && file->deviceDriver != driver)
            continue;
        std::lock_guard<win32::TinyLock> fileHold(file->lock);
        for (Request* request : file->requests)
            count += request->finished.load(std::memory_order_relaxed) ? 0 : 1;
    }
    return count;
}

namespace {

struct OpenerRegistration {
    OpenerRegistration() { win32::SetDeviceOpener(OpenDevice); }
};
OpenerRegistration g_registration;

} // namespace
} // namespace kernel::detail
