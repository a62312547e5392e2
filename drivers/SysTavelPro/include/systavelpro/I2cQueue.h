// The I2C command queue of one decoder: commands from any IRQL go into a ring of 1024
// under the decoder's interrupt lock; the chip's I2C done interrupt moves the head
// command one byte group on. A synchronous caller (PASSIVE_LEVEL) holds the bus mutex
// for its command and sleeps on the completion semaphore, released by the queue's DPC;
// it waits at most kSyncTimeoutMs, after which its command leaves the ring (it points
// into the caller's stack) and the bus starts the next. The decoder device supplies the
// hardware steps (StartTransfer, ReadByte, SetRate, SetNoStop) and the completion of
// other kinds (OnCommandDone).
#pragma once

#include <framework/Deferred.h>
#include <kernel/ntddk.h>

namespace tp {

class CI2CQueue {
public:
    static constexpr LONG kRingSize = 1024;
    static constexpr ULONG kShadowEntries = 10;
    static constexpr UCHAR kFreeShadow = 0xFF;
    // Completion kinds: nothing, the synchronous waiter, nothing; others go to the
    // device's OnCommandDone.
    static constexpr ULONG kKindNone = 0;
    static constexpr ULONG kKindSync = 1;
    static constexpr ULONG kKindQuiet = 2;
    static constexpr ULONG kSyncTimeoutMs = 1000;

    // One ring slot. The word is laid out like the chip's I2C register, with the byte
    // count in the low byte.
    struct Command {
        ULONG word;
        PUCHAR data; // write: bytes to send in place of the word's; read: where bytes land
        PUCHAR status; // kind 1: 1 success, 0 failure
        ULONG kind;
        UCHAR done; // bytes moved
        UCHAR toMicrocontroller; // addressed to 0x60; carried, not acted on
    };

    CI2CQueue();
    virtual ~CI2CQueue();
    CI2CQueue(const CI2CQueue&) = delete;
    CI2CQueue& operator=(const CI2CQueue&) = delete;

    // Device operations.
    virtual void OnCommandDone(Command& record);
    virtual void SetRate(ULONG hertz) = 0;
    virtual void SetNoStop(bool on) = 0;
    virtual void StartTransfer(const Command& record) = 0;
    virtual UCHAR ReadByte() = 0;

    // Appends a write; the caller holds the interrupt lock. False when the ring is full
    // (the command is dropped).
    bool Post(UCHAR address, UCHAR byte1, UCHAR byte2, ULONG count, PUCHAR data, ULONG kind, PUCHAR status);
    // Appends a write (mask 0) or a masked write under the interrupt lock and starts the
    // bus; false when nothing was appended (full ring, no shadow entry, no interrupt).
    bool PostSynchronized(UCHAR address, UCHAR byte1, UCHAR byte2, ULONG count, PUCHAR data, ULONG kind,
        PUCHAR status, USHORT mask);
    // Merges the bytes with the device's shadow under the mask and appends; the caller
    // holds the interrupt lock. False without a shadow entry or with a full ring.
    bool PostMasked(UCHAR address, UCHAR byte1, UCHAR byte2, ULONG count, PUCHAR data, ULONG kind,
        PUCHAR status, USHORT mask);
    // Appends a read of `count` bytes into `buffer`; the caller holds the interrupt lock.
    bool PostRead(UCHAR address, ULONG count, PUCHAR buffer, ULONG kind, PUCHAR status);

    // Synchronous transfers: 1 success, 0 failure (not acknowledged, not queued, no
    // I2C done within the bound, the queue shut down). PASSIVE_LEVEL.
    UCHAR WriteSync(UCHAR address, UCHAR byte1, UCHAR byte2, ULONG count, PUCHAR data, USHORT mask);
    UCHAR ReadSync(UCHAR address, ULONG count, PUCHAR buffer);

    // Takes the first free shadow entry for `address`; nothing when the ten are taken.
    void RegisterShadowDevice(UCHAR address);
    // The shadow bytes of `address`; false when it has no entry.
    bool Shadow(UCHAR address, UCHAR* byte1, UCHAR* byte2);

    // The decoder's interrupt is connected: commands may run. Selects 100 kHz.
    void Attach(PKINTERRUPT interrupt);
    // The interrupt is about to go: every queued command is dropped, a synchronous
    // waiter's failed. PASSIVE_LEVEL, before IoDisconnectInterrupt.
    void Detach();

    // The ISR's step, with the interrupt lock held: `acknowledged` is RACK.
    void OnInterrupt(bool acknowledged);
    // Starts the head command when the bus is idle; the interrupt lock held.
    void Kick();

    LONG Pending() const { return count_; }
    PKINTERRUPT Interrupt() const { return interrupt_; }

    // The register word of the next byte group of `record`, without its rate bits
    // (`control` adds them: rate byte, no-stop, synchronisation).
    static ULONG GroupWord(const Command& record, ULONG control);

private:
    bool Append(ULONG word, PUCHAR data, ULONG kind, PUCHAR status);
    void Finish(bool success);
    // Removes the command whose status byte is `status`, under the interrupt lock;
    // false when it is no longer in the ring.
    bool Withdraw(PUCHAR status);
    void DropAll(); // the interrupt lock held or no interrupt
    static void CompletionRoutine(PVOID owner, ULONG value, PVOID, PVOID);
    UCHAR WaitForCompletion(UCHAR address, UCHAR* status);

    fw::CDpc completion_;
    LONG count_ = 0;
    LONG head_ = 0;
    Command ring_[kRingSize] {};
    LONG retries_ = 1;
    bool busy_ = false;
    KMUTEX busMutex_;
    KSEMAPHORE done_;
    PKINTERRUPT interrupt_ = nullptr;
    UCHAR shadow_[kShadowEntries][3];
};

} // namespace tp
