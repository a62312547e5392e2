/*
 * Queues I2C commands in a ring and runs them one at a time from the chip's I2C interrupt. Posting
 * appends a record, Kick starts the head when the bus is idle, and OnInterrupt moves it on group
 * by group until Finish removes it and the next one starts. Ring, shadow table and busy_ are
 * shared with the interrupt side, so callers outside it go through RunLocked. WriteSync and
 * ReadSync also hold a mutex and sleep until the completion routine releases a semaphore.
 */
#include "systavelpro/I2cQueue.h"

#include <chips/Bt878Registers.h>

namespace tp {

using namespace bt878;

namespace {

constexpr ULONG kCountMask = 0xFF;

// The seven-bit address goes to bits 31 to 25, byte1 to 23 to 16 and byte2 to 15 to 8: address
// 0x60 with byte1 0x12 gives 0xC0120000 plus the count. The low byte holds the count for the
// queue's own use, so a count must fit in eight bits; GroupWord clears the control bits before the
// word is sent.
ULONG CommandWord(UCHAR address, bool read, UCHAR byte1, UCHAR byte2, ULONG count)
{
    return static_cast<ULONG>(address) << 25 | (read ? BT878_I2C_READ : 0u) | static_cast<ULONG>(byte1) << 16
        | static_cast<ULONG>(byte2) << 8 | (count & kCountMask);
}

// Runs `work` under the interrupt lock: its answer, false when no interrupt is
// connected (`ran` says which).
template <class Work> class CLocked final : public fw::CSyncCall {
public:
    explicit CLocked(Work& work)
        : work_(work)
    {
    }
    BOOLEAN Run() override
    {
        result_ = work_();
        return TRUE;
    }
    bool Result() const { return result_; }

private:
    Work& work_;
    bool result_ = false;
};

template <class Work> bool RunLocked(PKINTERRUPT interrupt, Work work, bool* ran = nullptr)
{
    CLocked<Work> call(work);
    const bool done = interrupt != nullptr && fw::RunSynchronized(interrupt, call);
    if (ran != nullptr)
        *ran = done;
    return done && call.Result();
}

} // namespace

CI2CQueue::CI2CQueue()
    : completion_(this, CompletionRoutine)
{
    KeInitializeMutex(&busMutex_, 0);
    // Starts empty with a limit of one, since the mutex lets a single synchronous command wait at
    // a time.
    KeInitializeSemaphore(&done_, 0, 1);
    for (auto& entry : shadow_)
        entry[0] = entry[1] = entry[2] = kFreeShadow;
}

CI2CQueue::~CI2CQueue()
{
    DropAll();
}

void CI2CQueue::OnCommandDone(Command&) { }

void CI2CQueue::CompletionRoutine(PVOID owner, ULONG, PVOID, PVOID)
{
    auto* queue = static_cast<CI2CQueue*>(owner);
    // A semaphore may be released only at DISPATCH_LEVEL or below, so Finish and DropAll queue
    // this routine instead of releasing it under the interrupt lock.
    KeReleaseSemaphore(&queue->done_, IO_NO_INCREMENT, 1, FALSE);
}

// Adds a record behind the last one, or returns false when the ring is full. It takes no lock
// itself; callers outside the interrupt must hold it. The data and status pointers are kept, so
// their memory must outlive the command.
bool CI2CQueue::Append(ULONG word, PUCHAR data, ULONG kind, PUCHAR status)
{
    if (count_ >= kRingSize)
        return false;
    Command& record = ring_[(head_ + count_) % kRingSize];
    record.word = word;
    record.data = data;
    record.status = status;
    record.kind = kind;
    record.done = 0;
    record.toMicrocontroller = (word >> 25) == 0x60 ? 1 : 0;
    ++count_;
    return true;
}

bool CI2CQueue::Post(
    UCHAR address, UCHAR byte1, UCHAR byte2, ULONG count, PUCHAR data, ULONG kind, PUCHAR status)
{
    return Append(CommandWord(address, false, byte1, byte2, count), data, kind, status);
}

bool CI2CQueue::PostRead(UCHAR address, ULONG count, PUCHAR buffer, ULONG kind, PUCHAR status)
{
    return Append(CommandWord(address, true, 0, 0, count), buffer, kind, status);
}

// Changes just the bits set in mask, whose high byte covers byte1 and low byte covers byte2. With
// mask 0x0F00, byte1 0xA5 and a shadow of 0x3C, 0x35 is sent as byte1 and byte2 keeps its shadow
// value. A zero mask bypasses the shadow; a nonzero mask on an unregistered address returns false.
bool CI2CQueue::PostMasked(
    UCHAR address, UCHAR byte1, UCHAR byte2, ULONG count, PUCHAR data, ULONG kind, PUCHAR status, USHORT mask)
{
    if (mask == 0)
        return Post(address, byte1, byte2, count, data, kind, status);
    for (auto& entry : shadow_) {
        if (entry[0] != address)
            continue;
        const auto high = static_cast<UCHAR>(mask >> 8);
        const auto low = static_cast<UCHAR>(mask);
        const auto merged1 = static_cast<UCHAR>((byte1 & high) | (entry[1] & ~high));
        const auto merged2 = static_cast<UCHAR>((byte2 & low) | (entry[2] & ~low));
        if (!Post(address, merged1, merged2, count, data, kind, status))
            return false;
        // The shadow moves once the command is queued, not when it is acknowledged, so a second
        // masked write queued behind it builds on this one. A full ring leaves the shadow as it
        // was.
        entry[1] = merged1;
        entry[2] = merged2;
        return true;
    }
    return false;
}

bool CI2CQueue::PostSynchronized(
    UCHAR address, UCHAR byte1, UCHAR byte2, ULONG count, PUCHAR data, ULONG kind, PUCHAR status, USHORT mask)
{
    return RunLocked(interrupt_, [&] {
        if (!PostMasked(address, byte1, byte2, count, data, kind, status, mask))
            return false;
        Kick();
        return true;
    });
}

void CI2CQueue::RegisterShadowDevice(UCHAR address)
{
    auto take = [&] {
        for (auto& entry : shadow_)
            if (entry[0] == kFreeShadow) {
                entry[0] = address;
                // Until a first masked write, the device's bits are taken to be ones.
                entry[1] = entry[2] = 0xFF;
                return true;
            }
        return false;
    };
    bool ran = false;
    RunLocked(interrupt_, take, &ran);
    if (!ran)
        take(); // no interrupt yet: nothing else touches the table
}

bool CI2CQueue::Shadow(UCHAR address, UCHAR* byte1, UCHAR* byte2)
{
    for (auto& entry : shadow_)
        if (entry[0] == address) {
            *byte1 = entry[1];
            *byte2 = entry[2];
            return true;
        }
    return false;
}

void CI2CQueue::Attach(PKINTERRUPT interrupt)
{
    interrupt_ = interrupt;
    SetRate(100000);
}

void CI2CQueue::Detach()
{
    bool ran = false;
    // The ring is emptied before interrupt_ is cleared. After that RunLocked refuses work, so
    // synchronous calls return 0 without queuing.
    RunLocked(
        interrupt_,
        [&] {
            DropAll();
            return true;
        },
        &ran);
    if (!ran)
        DropAll();
    interrupt_ = nullptr;
}

void CI2CQueue::DropAll()
{
    // A synchronous waiter learns its command failed; the others end without a call.
    while (count_ > 0) {
        Command& record = ring_[head_];
        if (record.kind == kKindSync && record.status != nullptr) {
            *record.status = 0;
            completion_.Queue(0);
        }
        head_ = (head_ + 1) % kRingSize;
        --count_;
    }
    busy_ = false;
}

// Builds the chip word for the next group from record.done. A four-byte write from data sends
// data[0] and data[1] with the address, then data[2], then data[3], each of these in the address
// position with NOSTART. The last group has one byte remaining, so NOSTOP stays clear and the bus
// is stopped. Without data, the first group keeps byte1 and byte2 from the word.
ULONG CI2CQueue::GroupWord(const Command& record, ULONG control)
{
    const ULONG count = record.word & kCountMask;
    const bool read = (record.word & BT878_I2C_READ) != 0;
    const ULONG remaining = count - record.done;
    ULONG word = record.word & ~BT878_I2C_CONTROL;
    if (record.done == 0) {
        if (!read && record.data != nullptr) {
            word = (word & 0xFF000000u) | static_cast<ULONG>(record.data[0]) << BT878_I2C_DB1_SHIFT;
            if (count > 1)
                word |= static_cast<ULONG>(record.data[1]) << BT878_I2C_DB2_SHIFT;
        }
    } else {
        control |= BT878_I2C_NOSTART;
        word = (!read && record.data != nullptr)
            ? static_cast<ULONG>(record.data[record.done]) << BT878_I2C_ADDR_SHIFT
            : 0;
    }
    if (remaining > 1) {
        control |= BT878_I2C_W3B;
        if (read || count > 2)
            control |= BT878_I2C_NOSTOP;
    }
    return word | (control & BT878_I2C_CONTROL);
}

void CI2CQueue::Kick()
{
    // Harmless to call at any time under the lock: a running transfer or an empty ring makes it
    // return, so posting and finishing can both call it.
    if (busy_ || count_ == 0)
        return;
    busy_ = true;
    StartTransfer(ring_[head_]);
}

void CI2CQueue::Finish(bool success)
{
    // The record is copied because its slot is free once head_ and count_ move, and OnCommandDone
    // may queue a new command into it.
    Command record = ring_[head_];
    head_ = (head_ + 1) % kRingSize;
    --count_;
    busy_ = false;
    if (record.kind == kKindSync) {
        // The result is stored before the waiter can be woken, so WaitForCompletion reads the
        // final value.
        if (record.status != nullptr)
            *record.status = success ? 1 : 0;
        completion_.Queue(0);
    } else if (success && record.kind != kKindNone && record.kind != kKindQuiet) {
        OnCommandDone(record);
    }
}

// Advances the head command by one group. An acknowledged group either starts the next one or
// finishes the command. A refusal restarts the command once; a second refusal in a row ends it as
// failed, and the queue goes on with the next.
void CI2CQueue::OnInterrupt(bool acknowledged)
{
    if (count_ == 0)
        return;
    Command& record = ring_[head_];
    if (acknowledged) {
        retries_ = 1;
        const ULONG count = record.word & kCountMask;
        if (record.word & BT878_I2C_READ) {
            const UCHAR byte = ReadByte();
            if (record.data != nullptr)
                record.data[record.done] = byte;
            ++record.done;
        } else if (record.done == 0) {
            // The first write group carried up to two bytes, so counts 1, 2 and 3 give done values
            // of 1, 2 and 2; later groups carry one byte each. Reads gain one byte per interrupt.
            record.done = static_cast<UCHAR>(count < 3 ? count : 2);
        } else {
            ++record.done;
        }
        if (record.done < count) {
            StartTransfer(record);
            return;
        }
        Finish(true);
        Kick();
        return;
    }
    // Kick would return at once if busy_ stayed set, and the retry would never start.
    busy_ = false;
    if (retries_ > 0) {
        // Once more from the start: a refused group left the bus stopped.
        --retries_;
        record.done = 0;
    } else {
        retries_ = 1;
        Finish(false);
    }
    Kick();
}

// Removes a synchronous command whose waiter gave up, recognised by its status pointer. Later
// records move one slot forward to close the gap, so their order holds. False means the command
// has already left the ring.
bool CI2CQueue::Withdraw(PUCHAR status)
{
    for (LONG i = 0; i < count_; ++i) {
        const LONG at = (head_ + i) % kRingSize;
        if (ring_[at].status != status || ring_[at].kind != kKindSync)
            continue;
        for (LONG j = i; j + 1 < count_; ++j)
            ring_[(head_ + j) % kRingSize] = ring_[(head_ + j + 1) % kRingSize];
        --count_;
        if (i == 0) {
            // It was on the wire and the chip never said done: the bus starts over.
            busy_ = false;
            retries_ = 1;
            Kick();
        }
        return true;
    }
    return false;
}

UCHAR CI2CQueue::WaitForCompletion(UCHAR address, UCHAR* status)
{
    LARGE_INTEGER timeout;
    // A negative timeout is relative and counted in 100 ns units, 10,000 to a millisecond.
    timeout.QuadPart = -static_cast<LONGLONG>(kSyncTimeoutMs) * 10'000;
    if (KeWaitForSingleObject(&done_, Executive, KernelMode, FALSE, &timeout) == STATUS_TIMEOUT) {
        // status points into the caller's stack frame, so the record must leave the ring before
        // this returns. When Withdraw finds nothing, the second wait uses up the pending release,
        // which would otherwise wake the next synchronous command too early.
        bool withdrawn = RunLocked(interrupt_, [&] { return Withdraw(status); });
        if (withdrawn) {
            DbgPrint("TAVELPRO: I2C command to 0x%02X got no I2C done within %u ms\n",
                static_cast<unsigned>(address), static_cast<unsigned>(kSyncTimeoutMs));
            return 0;
        }
        // It ended meanwhile: its completion is on its way.
        KeWaitForSingleObject(&done_, Executive, KernelMode, FALSE, nullptr);
    }
    return *status;
}

// Returns 1 when the device acknowledged the command, and 0 when it was refused, timed out or
// could not be queued. It sleeps, so it must not be called at DISPATCH_LEVEL or under the
// interrupt lock.
UCHAR CI2CQueue::WriteSync(UCHAR address, UCHAR byte1, UCHAR byte2, ULONG count, PUCHAR data, USHORT mask)
{
    KeWaitForSingleObject(&busMutex_, Executive, KernelMode, FALSE, nullptr);
    UCHAR status = 0;
    UCHAR result = 0;
    if (PostSynchronized(address, byte1, byte2, count, data, kKindSync, &status, mask))
        result = WaitForCompletion(address, &status);
    KeReleaseMutex(&busMutex_, FALSE);
    return result;
}

UCHAR CI2CQueue::ReadSync(UCHAR address, ULONG count, PUCHAR buffer)
{
    KeWaitForSingleObject(&busMutex_, Executive, KernelMode, FALSE, nullptr);
    UCHAR status = 0;
    UCHAR result = 0;
    // Queuing and kicking form one locked step, so the interrupt cannot see a half-written record.
    const bool queued = RunLocked(interrupt_, [&] {
        if (!PostRead(address, count, buffer, kKindSync, &status))
            return false;
        Kick();
        return true;
    });
    if (queued)
        result = WaitForCompletion(address, &status);
    KeReleaseMutex(&busMutex_, FALSE);
    return result;
}

} // namespace tp
