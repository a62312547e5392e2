// The channel event engine a board embeds: channel records, the surface status table,
// the DMA programs the channels run, the DPC and timer work that turns event bytes and
// run drops into surfaces filled and signals posted, and the channel requests.
#pragma once

#include <framework/ChannelStates.h>
#include <framework/Deferred.h>
#include <framework/ObjectTable.h>

#include <lumaproto/BoardProtocol.h>

namespace fw {

// A DMA program as the engine sees it: the surface it fills (or none) and its line
// length. The families derive their program kinds from it; the engine and a channel's
// list each hold a reference, so a program a request removed from its table lives on
// until the channel's last use of it.
class CDmaProgram : public CTableObject {
public:
    LONG Surface() const { return surface_; }
    ULONG Channel() const { return channel_; }
    // Bytes of one line, 0 when the program was built with several regions.
    virtual ULONG LineBytes() const { return 0; }
    // The end-of-transfer notification of the buffers bound to the program.
    virtual void OnTransferEnd() { }

protected:
    CDmaProgram(ULONG owner, ULONG channel, LONG surface)
        : CTableObject(owner)
        , surface_(surface)
        , channel_(channel)
    {
    }

private:
    LONG surface_; // 0..4095, -1 for a program without surface (a discard fallback)
    ULONG channel_;
};

struct SurfaceStatusRecord {
    ULONG state; // 0 free, 1 running, 2 filled, 3 held by consumer 1
    LONGLONG timeStamp;
    ULONG surfaceTag;
    ULONG transferCounter;
    ULONG sequence;
    LONGLONG secondTimeStamp;
    ULONG consumer2Mark; // 0 none, 1 delivered, 2 released
    ULONG consumer1Mark;
};

struct SurfaceStatusTable {
    static constexpr ULONG kSurfaces = 4096;
    SurfaceStatusRecord records[kSurfaces];
};

enum SurfaceState : ULONG {
    kSurfaceFree = lumaproto::kStateFree,
    kSurfaceRunning = lumaproto::kStateRunning,
    kSurfaceFilled = lumaproto::kStateFilled,
    kSurfaceHeld = lumaproto::kStateHeld,
};

struct ChannelRecord {
    ULONGLONG owner;
    ULONG flags; // bit 0 armed, bit 1 idle (no program on the board), bit 2 a select queued
    LONG programCount;
    CDmaProgram** programs; // referenced; pool array of programCount
    LONG nextPosition;
    LONG currentPosition;
    ULONG surfaceTag;
    CDmaProgram* fallback; // referenced, null for none
    ULONG bufferFlags;
    ULONG signalQueue; // 0xFFFFFFFF: none
    LONG timeOut;
    ULONG eventMask;
    ULONG connectedSource;
    ULONG sequence;
    LONG volatile pendingFrames;
    UCHAR lastFrame;
    UCHAR triggerSeen;
    UCHAR deferred16;
    UCHAR deferred15;
    UCHAR deferred12;
    ULONG triggerState;
    ULONG frameErrors;
    ULONGLONG delivered2;
    ULONGLONG delivered1;
    ULONG statistics[3];
};

// Where the families differ: registers, starts, counters, the frame end, signals.
class IChannelBoard {
public:
    // Resolves a program index of the board's table, referenced; null when none.
    virtual CDmaProgram* ReferenceProgram(LONG index) = 0;
    // Starts `program` on the channel with the run bit and `eventMask`; `wait` makes a
    // queued start wait until it runs. A failure status when nothing started.
    virtual NTSTATUS StartProgram(ULONG channel, ULONG eventMask, CDmaProgram* program, bool wait) = 0;
    // Writes the stop bit, its drop kept out of the completion detection.
    virtual void StopChannel(ULONG channel) = 0;
    // Connects or disconnects an event source's registers.
    virtual void ConnectSource(ULONG source, bool connect) = 0;
    virtual ULONG ReadChannelStatus(ULONG channel) = 0;
    virtual ULONG ReadChannelCounter(ULONG channel) = 0;
    // The end-of-frame hook: the models that measure fill the statistics words.
    virtual void OnFrameEnd(ULONG channel, ULONG* statistics)
    {
        (void)channel;
        (void)statistics;
    }
    // Posts to a signal queue of the board; a refused post is dropped.
    virtual void PostSignal(ULONG queue, ULONG signal, ULONG value, ULONG extra) = 0;
    // The board went away: no register writes, no starts.
    virtual bool Gone() { return false; }
    virtual LONGLONG TimeStamp();

protected:
    ~IChannelBoard() = default;
};

// Signals the engine posts.
enum ChannelSignal : ULONG {
    kSignalStartOfFrame = 0,
    kSignalCompleted = 1,
    kSignalLastFrame = 2,
    kSignalCounter = 4,
    kSignalEndOfFrame = 6,
    kSignalTriggered = 8,
    kSignalTimeOut = 10,
    kSignalEvent7 = 12,
    kSignalEvent6 = 14,
    kSignalEvent0 = 15,
    kSignalTrigger = 16,
    kSignalStatusA = 18,
    kSignalStatusB = 19,
};

class CChannelEngine {
public:
    static constexpr ULONG kChannels = 2;
    static constexpr ULONG kSources = 2;
    static constexpr ULONG kQueues = 65;

    explicit CChannelEngine(IChannelBoard& board);
    ~CChannelEngine();
    CChannelEngine(const CChannelEngine&) = delete;
    CChannelEngine& operator=(const CChannelEngine&) = delete;

    // The interrupt side: pending words ORed in atomically.
    void AddSourceEvents(ULONG bytes) { InterlockedOr(&channelEvents_, static_cast<LONG>(bytes)); }
    void AddRunDrops(ULONG bits) { InterlockedOr(&runDrops_, static_cast<LONG>(bits)); }
    void AddStatusA(ULONG value) { InterlockedOr(&statusA_, static_cast<LONG>(value)); }
    void AddStatusB(ULONG value) { InterlockedOr(&statusB_, static_cast<LONG>(value)); }

    // DPC routines.
    void ChannelDpc();
    void StatusADpc();
    void StatusBDpc();
    void OnChannelTimer(ULONG channel);

    // The channel requests (0xC03, 0x807, 0x806, 0x81C, 0xC14), their lengths checked
    // by the dispatcher's rules.
    NTSTATUS ChannelSetup(ULONG owner, const void* in, ULONG inLength);
    NTSTATUS ChannelBuffers(const void* in, ULONG inLength, void* out, ULONG outLength);
    NTSTATUS SurfaceStatus(const void* in, ULONG inLength, void* out, ULONG outLength);
    NTSTATUS ChannelStatistics(const void* in, ULONG inLength, void* out, ULONG outLength);
    NTSTATUS ChannelCounter(const void* in, ULONG inLength, void* out, ULONG outLength);

    // Bytes per line of the program at list position 0, 0 when none.
    ULONG GetProgramLineBytes(ULONG channel);
    // The signal queue of a channel, -1 when it has none (0x80F's "channel" posts).
    LONG SignalQueueOf(ULONG channel);
    // Disarms, disconnects and stops every channel `owner` armed (close); all of them
    // with `all` (the board's stop or removal). Lists are let go.
    void Teardown(ULONG owner, bool all = false);

    // Test and inspection access: a copy of a surface record.
    SurfaceStatusRecord Surface(ULONG index);
    bool Armed(ULONG channel);

private:
    struct TimerContext {
        CChannelEngine* engine;
        ULONG channel;
    };
    static void TimerRoutine(PVOID context);

    void OnSourceEvents(ULONG bits, ULONG source);
    void OnChannelStopped(ULONG channel);
    // Runs `event` through the state table on the channel (channel lock held): the new
    // state and the transition's actions; false when the state refuses it.
    bool Step(ULONG channel, fw::ChannelEvent event);
    // Caller holds the channel lock: picks and starts the channel's next program.
    void StartNextProgram(ULONG channel);
    void StartQueuedSelect(ULONG channel);
    CDmaProgram* FindNextSurfaceProgram(ChannelRecord& record);
    LONG FindDeliveredSurface(ChannelRecord& record, ULONG operation, ULONG consumer, LONGLONG stamp,
        LONGLONG* foundStamp, ULONG* flag);
    SurfaceStatusRecord& RecordOf(const CDmaProgram* program)
    {
        return surfaces_.records[program->Surface()];
    }
    void Post(const ChannelRecord& record, ULONG signal, ULONG value = 0, ULONG extra = 0);
    // Lets go of a list and a fallback taken off a record. Outside the locks: the last
    // reference destroys a program.
    static void ReleaseList(CDmaProgram** list, LONG count, CDmaProgram* fallback);
    // A request's start after the locks were released (the program referenced, the
    // channel armed at `generation`); a failure disarms the channel and frees the
    // surface.
    NTSTATUS StartOutsideLock(ULONG channel, CDmaProgram* program, ULONG eventMask, ULONG generation);
    // Marks a failed start: channel disarmed, the program's surface (if it claimed one)
    // free. Under both locks.
    void AbandonStart(ULONG channel, CDmaProgram* program);
    ULONG LineBytesLocked(const ChannelRecord& record) const;
    NTSTATUS Arm(ULONG owner, const lumaproto::ChannelSetupIn& setup, const LONG* indexes, ULONG inLength);
    void Stop(ULONG channel);

    void LockBoth(KIRQL* old);
    void UnlockBoth(KIRQL old);

    IChannelBoard& board_;
    KSPIN_LOCK dpcLock_;
    KSPIN_LOCK channelLock_;
    LONG volatile channelEvents_ = 0;
    LONG volatile runDrops_ = 0;
    LONG volatile statusA_ = 0;
    LONG volatile statusB_ = 0;
    LONG sourceTable_[4] = { -1, -1, -1, -1 };
    ChannelRecord channels_[kChannels] = {};
    // Bumped by every arm, stop and teardown: a request's start finds whether the
    // channel changed hands while it ran unlocked.
    ULONG generation_[kChannels] = {};
    TimerContext timerContexts_[kChannels] = {};
    CTimer* timers_[kChannels] = {};
    SurfaceStatusTable surfaces_ = {};
};

} // namespace fw
