// The channel event engine: event bytes and run drops to surfaces and signals, and
// the channel, buffer and surface requests on the records it keeps.
#include <framework/ChannelEngine.h>
#include <framework/Pool.h>

namespace fw {

using namespace lumaproto;

namespace {

// Bits of a record's flags. Without kArmed the DPCs and the timer ignore the channel, so clearing
// this bit under the locks is what ends a run.
constexpr ULONG kArmed = 1;
// Armed with no program on the board: the last frame found no surface to run next.
constexpr ULONG kIdle = 2;
// A select came while the channel was mid-frame; it runs when the channel is ready.
constexpr ULONG kSelectQueued = 4;
// The limit itself is accepted: requests are refused above 64, not at it.
constexpr ULONG kMaxQueue = 64;
// A channel's signal queue before one is given: none (SignalQueueOf answers -1).
constexpr ULONG kNoQueue = 0xFFFFFFFF;
// The bit becomes the mask 1 << eventBit, so 0 to 7 keeps the mask within one byte.
constexpr ULONG kMaxEventBit = 7;

// Without its timer (no pool at construction) a channel has no time-out.
void CancelTimer(CTimer* timer)
{
    if (timer != nullptr)
        timer->Cancel();
}

void ArmTimer(CTimer* timer, LONG milliseconds)
{
    // A time-out of -1 means none. The timer is then left as it is, not cancelled.
    if (timer != nullptr && milliseconds != -1)
        timer->Arm(static_cast<ULONG>(milliseconds), false);
}

} // namespace

LONGLONG IChannelBoard::TimeStamp()
{
    // These are performance counter ticks, not a unit of time. The engine uses them to order
    // surfaces and to recognise one filling of a surface from another.
    return KeQueryPerformanceCounter(nullptr).QuadPart;
}

CChannelEngine::CChannelEngine(IChannelBoard& board)
    : board_(board)
{
    KeInitializeSpinLock(&dpcLock_);
    KeInitializeSpinLock(&channelLock_);
    for (ULONG c = 0; c < kChannels; ++c) {
        channels_[c].currentPosition = -1;
        channels_[c].timeOut = -1;
        channels_[c].signalQueue = kNoQueue;
        // The timer keeps a pointer into this array and the context points back at the engine, so
        // the engine must stay at one address while its timers exist.
        timerContexts_[c] = { this, c };
        timers_[c] = new CTimer(&timerContexts_[c], TimerRoutine);
    }
    for (SurfaceStatusRecord& record : surfaces_.records)
        record.surfaceTag = 0xFFFFFFFF;
}

CChannelEngine::~CChannelEngine()
{
    // Timers are deleted before the program lists their routine could lead to. No lock is taken,
    // so no DPC or request may still be using the engine.
    for (CTimer*& timer : timers_) {
        if (timer != nullptr)
            timer->ScalarDelete(CPoolObject::kDeleteMemory);
        timer = nullptr;
    }
    for (ChannelRecord& record : channels_) {
        ReleaseList(record.programs, record.programCount, record.fallback);
        record.programs = nullptr;
        record.fallback = nullptr;
        record.programCount = 0;
    }
}

void CChannelEngine::TimerRoutine(PVOID context)
{
    auto* timer = static_cast<TimerContext*>(context);
    timer->engine->OnChannelTimer(timer->channel);
}

// The order is dpcLock_ first, then channelLock_, as in the DPC path; taking them the other way
// round can deadlock. channelLock_ guards the records. dpcLock_ also keeps out the whole
// ChannelDpc, which lets go of channelLock_ halfway through a completion. The first acquire raises
// to DISPATCH_LEVEL, so the second can use the cheaper form.
void CChannelEngine::LockBoth(KIRQL* old)
{
    KeAcquireSpinLock(&dpcLock_, old);
    KeAcquireSpinLockAtDpcLevel(&channelLock_);
}

void CChannelEngine::UnlockBoth(KIRQL old)
{
    // Released in reverse, so the IRQL drops back only after both locks are free.
    KeReleaseSpinLockFromDpcLevel(&channelLock_);
    KeReleaseSpinLock(&dpcLock_, old);
}

void CChannelEngine::Post(const ChannelRecord& record, ULONG signal, ULONG value, ULONG extra)
{
    // Callers hold channelLock_, so the board's PostSignal runs at DISPATCH_LEVEL and must neither
    // wait nor call back into a method that takes the lock.
    board_.PostSignal(record.signalQueue, signal, value, extra);
}

// Gives up one reference for each listed program and one for the fallback, and frees the array.
// Arm and Teardown detach an old list under the locks but call this after unlocking, so the
// releases do not run under the spin locks.
void CChannelEngine::ReleaseList(CDmaProgram** list, LONG count, CDmaProgram* fallback)
{
    for (LONG i = 0; i < count; ++i)
        list[i]->Release();
    FreePool(list);
    if (fallback != nullptr)
        fallback->Release();
}

ULONG CChannelEngine::LineBytesLocked(const ChannelRecord& record) const
{
    // The first program's line length stands for the whole list. With no list the answer is 0,
    // which callers must test before dividing. channelLock_ must be held.
    return record.programCount > 0 ? record.programs[0]->LineBytes() : 0;
}

ULONG CChannelEngine::GetProgramLineBytes(ULONG channel)
{
    if (channel >= kChannels)
        return 0;
    KIRQL old;
    KeAcquireSpinLock(&channelLock_, &old);
    const ULONG bytes = LineBytesLocked(channels_[channel]);
    KeReleaseSpinLock(&channelLock_, old);
    return bytes;
}

LONG CChannelEngine::SignalQueueOf(ULONG channel)
{
    if (channel >= kChannels)
        return -1;
    KIRQL old;
    KeAcquireSpinLock(&channelLock_, &old);
    // A channel with no queue holds 0xFFFFFFFF, which becomes -1 here, the same answer as for a
    // bad channel number.
    const LONG queue = static_cast<LONG>(channels_[channel].signalQueue);
    KeReleaseSpinLock(&channelLock_, old);
    return queue;
}

SurfaceStatusRecord CChannelEngine::Surface(ULONG index)
{
    KIRQL old;
    KeAcquireSpinLock(&channelLock_, &old);
    // An index past the table wraps round instead of failing. The record is copied under the lock,
    // so its fields belong together.
    const SurfaceStatusRecord record = surfaces_.records[index % SurfaceStatusTable::kSurfaces];
    KeReleaseSpinLock(&channelLock_, old);
    return record;
}

bool CChannelEngine::Armed(ULONG channel)
{
    KIRQL old;
    KeAcquireSpinLock(&channelLock_, &old);
    // The answer can be out of date as soon as the lock is dropped; Arm therefore tests again
    // under its own locks.
    const bool armed = channel < kChannels && (channels_[channel].flags & kArmed) != 0;
    KeReleaseSpinLock(&channelLock_, old);
    return armed;
}

// ---------------------------------------------------------------- DPC side

void CChannelEngine::ChannelDpc()
{
    KIRQL old;
    KeAcquireSpinLock(&dpcLock_, &old);
    // Reading and clearing in one step means that a bit set by the interrupt meanwhile stays for
    // the next run instead of being wiped.
    const ULONG events = static_cast<ULONG>(InterlockedExchange(&channelEvents_, 0));
    // Each source has one byte of the word. For 0x00080400, source 1 gets 0x04, a frame end, and
    // source 2 gets 0x08, a frame start.
    for (ULONG source = 0; source < kSources; ++source)
        if (const ULONG bits = (events >> (8 * source)) & 0xFF; bits != 0)
            OnSourceEvents(bits, source);
    // Drops come after the source events, so a frame end seen in this run has already raised
    // pendingFrames when OnChannelStopped lowers it. The drop bits lie ten apart: 8 for channel 0,
    // 18 for channel 1, 28 for channel 2.
    const ULONG drops = static_cast<ULONG>(InterlockedExchange(&runDrops_, 0));
    for (ULONG c = 0; c < kChannels; ++c)
        if (drops & (1u << (8 + 10 * c)))
            OnChannelStopped(c);
    KeReleaseSpinLock(&dpcLock_, old);
}

void CChannelEngine::OnSourceEvents(ULONG bits, ULONG source)
{
    KeAcquireSpinLockAtDpcLevel(&channelLock_);
    // A source with no channel maps to a negative number. Its events, and those for an unarmed
    // channel, are dropped here rather than kept for a later arm.
    const LONG mapped = sourceTable_[source];
    if (mapped < 0 || (channels_[mapped].flags & kArmed) == 0) {
        KeReleaseSpinLockFromDpcLevel(&channelLock_);
        return;
    }
    const ULONG c = static_cast<ULONG>(mapped);
    ChannelRecord& r = channels_[c];
    const ULONG status = board_.ReadChannelStatus(c);
    CTimer* timer = timers_[c];

    // A start and an end in one call are one whole frame, started and then ended: the
    // start comes first, so its time-out is cancelled by the end and the client reads
    // them in the order they happened.
    if (bits & (1u << 3)) {
        ArmTimer(timer, r.timeOut);
        Post(r, kSignalStartOfFrame);
    }
    if (bits & (1u << 2)) {
        CancelTimer(timer);
        // Counts frames that have ended at the source but whose transfer has not been completed.
        // OnChannelStopped takes the frame off again, and until the count is 0 some signals are
        // held back.
        InterlockedIncrement(&r.pendingFrames);
        Post(r, kSignalEndOfFrame);
        if (status & (1u << 15))
            r.lastFrame = 1;
        // Errors describe the latest ended frame, so they start from 0 here. A status of 0x6000
        // has bits 14 and 13 set and gives 1 | 2 = 3; the 2 makes StartNextProgram start nothing.
        r.frameErrors = 0;
        if (status & (1u << 14)) {
            Post(r, kSignalCounter, board_.ReadChannelCounter(c));
            r.frameErrors |= 1;
        }
        if (status & (1u << 13))
            r.frameErrors |= 2;
        if (status & (1u << 12))
            r.frameErrors |= 4;
    }
    if (bits & (1u << 0)) {
        // With a frame still in transfer the signal waits in deferred15, so the client reads it
        // after that frame's completion and not before.
        if (r.pendingFrames == 0)
            Post(r, kSignalEvent0);
        else
            r.deferred15 = 1;
        r.triggerSeen = 0;
    }
    // One trigger is reported per event 0, which resets triggerSeen just above. If event 0 was
    // held back, the trigger is too: bits 0x21 with a frame pending set deferred15 and then
    // deferred16, and both are posted later in that order.
    if ((bits & (1u << 5)) && !r.triggerSeen) {
        if (r.deferred15)
            r.deferred16 = 1;
        else
            Post(r, kSignalTrigger);
        r.triggerSeen = 1;
    }
    if (bits & (1u << 7)) {
        // Held back like event 0 while a frame is pending, but the time-out is cancelled at once
        // either way.
        if (r.pendingFrames == 0)
            Post(r, kSignalEvent7);
        else
            r.deferred12 = 1;
        CancelTimer(timer);
    }
    if (bits & (1u << 6)) {
        CancelTimer(timer);
        Post(r, kSignalEvent6);
    }
    // The acquisition state, by the table, in the order the events happened: a channel
    // left acquiring would only queue the next select, and no frame would come to end it.
    if (bits & (1u << 3))
        Step(c, fw::kEventFrameStart);
    if (bits & (1u << 5))
        Step(c, fw::kEventTrigger);
    if (bits & (1u << 2))
        Step(c, fw::kEventFrameEnd);
    KeReleaseSpinLockFromDpcLevel(&channelLock_);
}

bool CChannelEngine::Step(ULONG c, fw::ChannelEvent event)
{
    // Runs with channelLock_ held. An event the table does not accept in the present state changes
    // nothing and returns false; the select request relies on that to learn whether it may start
    // at once. A select is also kept out of the queued start below, because its caller starts the
    // program itself.
    ChannelRecord& r = channels_[c];
    const fw::ChannelTransition& t = fw::ChannelStep(static_cast<fw::ChannelState>(r.triggerState), event);
    if (!t.accepted)
        return false;
    r.triggerState = t.to;
    if (t.actions & fw::kActionCancelTimeOut)
        CancelTimer(timers_[c]);
    if (t.actions & fw::kActionArmTimeOut)
        ArmTimer(timers_[c], r.timeOut);
    if (t.actions & fw::kActionPostTriggered)
        Post(r, kSignalTriggered);
    // A running program's end starts the queued select; an idle channel has none, so
    // the moment it is ready again is the select's only chance.
    if (t.to == fw::kChannelReady && event != fw::kEventSelect && (r.flags & kIdle)
        && (r.flags & kSelectQueued))
        StartQueuedSelect(c);
    return true;
}

void CChannelEngine::StartQueuedSelect(ULONG c)
{
    ChannelRecord& r = channels_[c];
    // The queued select is used up here even if its surface turns out not to be free, so it is
    // tried once. nextPosition is a valid index because the flag is set along with a position
    // checked against the list.
    r.flags &= ~kSelectQueued;
    CDmaProgram* program = r.programs[r.nextPosition];
    if (RecordOf(program).state != kSurfaceFree)
        return; // the client claimed it back since: the channel idles on
    r.flags &= ~kIdle;
    // The surface is claimed and the positions moved before the start, so a frame that ends
    // quickly finds its record. The next position wraps: after 2 in a list of 3 comes 0.
    RecordOf(program).state = kSurfaceRunning;
    r.currentPosition = r.nextPosition;
    r.nextPosition = (r.nextPosition + 1) % r.programCount;
    if (!NT_SUCCESS(board_.StartProgram(c, r.eventMask, program, false)))
        AbandonStart(c, program);
}

// Completes one frame in two halves. Under channelLock_ it fills in the surface record and starts
// the next program; then it drops that lock for OnTransferEnd and takes it again to post signals.
// dpcLock_ is held by ChannelDpc throughout, so no stop, arm or teardown can change the list in
// between.
void CChannelEngine::OnChannelStopped(ULONG c)
{
    ChannelRecord& r = channels_[c];
    KeAcquireSpinLockAtDpcLevel(&channelLock_);
    if ((r.flags & kArmed) == 0) {
        r.currentPosition = -1;
        KeReleaseSpinLockFromDpcLevel(&channelLock_);
        return;
    }
    const ULONG counter = board_.ReadChannelCounter(c);
    // Saved because StartNextProgram overwrites currentPosition, and the completion signal below
    // must name the finished frame.
    const LONG position = r.currentPosition;
    const bool discarded = r.frameErrors != 0 && (r.bufferFlags & kBufferFlagDiscardErrors) != 0;
    const ULONG lineBytes = LineBytesLocked(r);
    CDmaProgram* completed = nullptr;
    if (position >= 0 && position < r.programCount) {
        completed = r.programs[position];
        // This reference keeps the program valid for OnTransferEnd after channelLock_ is dropped,
        // without relying on the list's own reference.
        completed->AddRef();
        SurfaceStatusRecord& s = RecordOf(completed);
        // Set before the next program is chosen, so a discarded frame's surface can be reused
        // straight away, while a good frame counts as filled in the overwrite decision.
        s.state = discarded ? kSurfaceFree : kSurfaceFilled;
        s.surfaceTag = r.surfaceTag;
        s.timeStamp = board_.TimeStamp();
        s.transferCounter = counter;
        s.sequence = r.sequence++;
        s.consumer1Mark = 0;
        s.consumer2Mark = 0;
        s.secondTimeStamp = board_.TimeStamp();
    }
    board_.OnFrameEnd(c, r.statistics);
    StartNextProgram(c);
    KeReleaseSpinLockFromDpcLevel(&channelLock_);

    // Must come after StartNextProgram, whose last-frame test expects the finishing frame to be in
    // the count still.
    InterlockedDecrement(&r.pendingFrames);
    if (completed != nullptr) {
        completed->OnTransferEnd();
        completed->Release();
    }

    KeAcquireSpinLockAtDpcLevel(&channelLock_);
    const bool idle = r.pendingFrames == 0;
    if (r.lastFrame && idle)
        Post(r, kSignalLastFrame);
    // A frame run by the fallback is reported with position -1. The extra value is a line count: a
    // counter of 4096000 with 4096 bytes per line gives 1000. A discarded frame posts no
    // completion.
    if (!discarded)
        Post(r, kSignalCompleted, static_cast<ULONG>(completed != nullptr ? position : -1),
            lineBytes != 0 ? counter / lineBytes : 0);
    // The signals held back in OnSourceEvents go out once no frame is pending, after the
    // completion, with event 0 ahead of its trigger.
    if (r.deferred15 && idle) {
        Post(r, kSignalEvent0);
        r.deferred15 = 0;
        if (r.deferred16) {
            Post(r, kSignalTrigger);
            r.deferred16 = 0;
        }
    }
    if (r.deferred12 && idle) {
        Post(r, kSignalEvent7);
        r.deferred12 = 0;
    }
    KeReleaseSpinLockFromDpcLevel(&channelLock_);
}

void CChannelEngine::AbandonStart(ULONG c, CDmaProgram* program)
{
    // The locks must be held. Raising the generation tells a StartOutsideLock still in progress
    // that its run is over. The surface is freed only if it is still marked running, so a state
    // set since then is kept. A null program stands for the fallback, which has claimed no record.
    ChannelRecord& r = channels_[c];
    r.flags &= ~kArmed;
    r.currentPosition = -1;
    if (program != nullptr && program->Surface() >= 0 && RecordOf(program).state == kSurfaceRunning)
        RecordOf(program).state = kSurfaceFree;
    ++generation_[c];
}

void CChannelEngine::StartNextProgram(ULONG c)
{
    ChannelRecord& r = channels_[c];
    r.currentPosition = -1;
    // Idle is assumed first and taken back once a program is chosen, so each early return leaves
    // the channel idle.
    r.flags |= kIdle;
    // The finishing frame is still counted, so 1 means that nothing else is on its way and the run
    // ends. A count of 2 means another ended frame still needs a program, so one is started.
    if (r.lastFrame && r.pendingFrames <= 1)
        return;
    CDmaProgram* program = FindNextSurfaceProgram(r);
    const bool listed = program != nullptr;
    // A fallback that has a surface of its own still runs as the fallback: its record
    // (filled, or held by a consumer) is not the running program's.
    if (!listed)
        program = r.fallback;
    // No fallback: the channel idles armed until a select. An errored frame that asks
    // for a halt starts nothing, and so claims no surface either.
    if (program == nullptr || (r.frameErrors & 2) != 0)
        return;
    // A queued select needs no further handling: it had set nextPosition, which is where the
    // search above began.
    r.flags &= ~(kIdle | kSelectQueued);
    if (listed) {
        RecordOf(program).state = kSurfaceRunning;
        r.currentPosition = r.nextPosition;
        r.nextPosition = (r.nextPosition + 1) % r.programCount;
    }
    if (!NT_SUCCESS(board_.StartProgram(c, r.eventMask, program, false)))
        AbandonStart(c, listed ? program : nullptr);
}

CDmaProgram* CChannelEngine::FindNextSurfaceProgram(ChannelRecord& r)
{
    // Picks a program and leaves nextPosition on it; the caller marks the surface running and
    // moves on. The search is circular: with 4 programs and nextPosition 3 the order is 3, 0, 1,
    // 2, and the first free surface wins.
    if (r.programCount <= 0)
        return nullptr;
    LONG oldest = -1;
    LONG filled = 0;
    for (LONG i = 0; i < r.programCount; ++i) {
        const LONG position = (r.nextPosition + i) % r.programCount;
        const SurfaceStatusRecord& s = RecordOf(r.programs[position]);
        if (s.state == kSurfaceFree) {
            r.nextPosition = position;
            return r.programs[position];
        }
        if (s.state == kSurfaceFilled) {
            ++filled;
            if (oldest < 0 || s.timeStamp < RecordOf(r.programs[oldest]).timeStamp)
                oldest = position;
        }
    }
    // With no free surface the oldest filled one may be overwritten, if the flags allow it.
    // kBufferFlagOverwriteTwo asks for two filled surfaces, so with just one the frame is kept and
    // null is returned. Running and held surfaces are not counted and so are not taken.
    const LONG needed = (r.bufferFlags & kBufferFlagOverwriteTwo) ? 2 : 1;
    if ((r.bufferFlags & kBufferFlagOverwrite) == 0 || filled < needed)
        return nullptr;
    RecordOf(r.programs[oldest]).state = kSurfaceFree;
    r.nextPosition = oldest;
    return r.programs[oldest];
}

void CChannelEngine::OnChannelTimer(ULONG c)
{
    KIRQL old;
    LockBoth(&old);
    ChannelRecord& r = channels_[c];
    // The timer may fire just as the channel is stopped, since Stop cancels it after unlocking;
    // the test turns such a late expiry into nothing. The state is posted before Step can change
    // it, so the client learns what the channel was waiting for.
    if (r.flags & kArmed) {
        Post(r, kSignalTimeOut, r.triggerState);
        Step(c, fw::kEventTimeOut);
    }
    UnlockBoth(old);
}

void CChannelEngine::StatusADpc()
{
    // The value is taken and cleared in one step, so bits that arrive during this run are left for
    // the next. Every armed channel gets the same value.
    const ULONG value = static_cast<ULONG>(InterlockedExchange(&statusA_, 0));
    KIRQL old;
    KeAcquireSpinLock(&channelLock_, &old);
    for (ChannelRecord& r : channels_)
        if (r.flags & kArmed)
            Post(r, kSignalStatusA, value);
    KeReleaseSpinLock(&channelLock_, old);
}

void CChannelEngine::StatusBDpc()
{
    const ULONG value = static_cast<ULONG>(InterlockedExchange(&statusB_, 0));
    KIRQL old;
    KeAcquireSpinLock(&channelLock_, &old);
    for (ChannelRecord& r : channels_)
        if (r.flags & kArmed)
            Post(r, kSignalStatusB, value);
    KeReleaseSpinLock(&channelLock_, old);
}

LONG CChannelEngine::FindDeliveredSurface(
    ChannelRecord& r, ULONG operation, ULONG consumer, LONGLONG t, LONGLONG* foundStamp, ULONG* flag)
{
    // Needs channelLock_. Looks among the surfaces of the current tag for one stamped later than
    // t, newest or oldest as asked, marks it as delivered and then frees older ones if the flags
    // say so. The answer is a list position, or -1 if there is none.
    LONG winner = -1;
    LONG newer = 0;
    for (LONG i = 0; i < r.programCount; ++i) {
        const SurfaceStatusRecord& s = RecordOf(r.programs[i]);
        if (s.surfaceTag != r.surfaceTag)
            continue;
        if (consumer == 1 && s.state != kSurfaceFilled && s.state != kSurfaceHeld)
            continue;
        if (s.timeStamp <= t)
            continue;
        // Counts all candidates so that the oldest can be flagged as the last one. With t = 100
        // and stamps 110, 120 and 130, the oldest is 110 with flag 0, and the newest is 130 with
        // flag 1.
        ++newer;
        const LONGLONG best = winner >= 0 ? RecordOf(r.programs[winner]).timeStamp : 0;
        if (winner < 0 || (operation == kBufferNewest ? s.timeStamp > best : s.timeStamp < best))
            winner = i;
    }
    *flag = operation == kBufferNewest || newer <= 1 ? 1 : 0;
    *foundStamp = 0;
    if (winner >= 0) {
        SurfaceStatusRecord& s = RecordOf(r.programs[winner]);
        *foundStamp = s.timeStamp;
        // Consumer 1 takes the surface into the held state, which keeps it from being overwritten
        // until it is given back. Consumer 2 leaves a mark and does not change the state.
        if (consumer == 1) {
            s.state = kSurfaceHeld;
            s.consumer1Mark = 1;
            r.delivered1 = static_cast<ULONGLONG>(s.timeStamp);
        } else {
            s.consumer2Mark = 1;
            r.delivered2 = static_cast<ULONGLONG>(s.timeStamp);
        }
    }
    // When both consumers recycle, the slower one sets the limit: with 120 delivered to the first
    // and 110 to the second, the threshold is 110, so nothing that the second has yet to see is
    // freed.
    const bool both = (r.bufferFlags & (kBufferFlagRecycle1 | kBufferFlagRecycle2))
        == (kBufferFlagRecycle1 | kBufferFlagRecycle2);
    bool recycle = true;
    ULONGLONG threshold = 0;
    if (both)
        threshold = r.delivered1 < r.delivered2 ? r.delivered1 : r.delivered2;
    else if (consumer == 1 && (r.bufferFlags & kBufferFlagRecycle1))
        threshold = r.delivered1;
    else if (consumer == 2 && (r.bufferFlags & kBufferFlagRecycle2))
        threshold = r.delivered2;
    else
        recycle = false;
    if (recycle)
        for (LONG i = 0; i < r.programCount; ++i) {
            SurfaceStatusRecord& s = RecordOf(r.programs[i]);
            // Strictly older filled surfaces are freed, so the one just delivered survives, and
            // held ones are left alone because their state differs.
            if (s.state == kSurfaceFilled && s.surfaceTag == r.surfaceTag
                && static_cast<ULONGLONG>(s.timeStamp) < threshold)
                s.state = kSurfaceFree;
        }
    return winner;
}

// ---------------------------------------------------------------- requests

NTSTATUS CChannelEngine::StartOutsideLock(ULONG c, CDmaProgram* program, ULONG eventMask, ULONG generation)
{
    // Takes over the reference the caller added to the program and releases it below. The start is
    // made without the locks, so a stop, select or new arm can come in meanwhile; the generation
    // taken when the program was chosen shows whether one did.
    NTSTATUS status
        = board_.Gone() ? STATUS_NO_SUCH_DEVICE : board_.StartProgram(c, eventMask, program, true);
    KIRQL old;
    LockBoth(&old);
    // An unchanged generation means that this start is still the current one, so its failure is
    // undone here. If it changed, the records belong to whoever changed it, and at most the board
    // is stopped.
    if (generation_[c] == generation) {
        if (!NT_SUCCESS(status))
            AbandonStart(c, program);
    } else if (NT_SUCCESS(status) && (channels_[c].flags & kArmed) == 0 && !board_.Gone()) {
        // A stop came between the choice and the start: it must not run on its own.
        board_.StopChannel(c);
    }
    UnlockBoth(old);
    program->Release();
    // Callers see two kinds of failure: the device is gone, or resources ran short. Other codes
    // from the board are folded into the second.
    if (!NT_SUCCESS(status) && status != STATUS_NO_SUCH_DEVICE)
        status = STATUS_INSUFFICIENT_RESOURCES;
    return status;
}

NTSTATUS CChannelEngine::Arm(ULONG owner, const ChannelSetupIn& setup, const LONG* indexes, ULONG inLength)
{
    const ULONG c = setup.channel;
    const ULONG queue = setup.queue;
    const ULONG start = setup.start;
    const LONG fallbackIndex = setup.fallback;
    const ULONG eventBit = setup.eventBit;
    const ULONG count = setup.count;
    // The product is made in 64 bits: in 32 bits a count of 0x40000000 times 4 would wrap to 0 and
    // pass the length test.
    if (count == 0 || start >= count || queue > kMaxQueue || eventBit > kMaxEventBit
        || sizeof setup + 4ull * count > inLength || count > SurfaceStatusTable::kSurfaces)
        return STATUS_UNSUCCESSFUL;
    // An early way out that saves the work below. It settles nothing, because no lock is held
    // afterwards, so the same test is made again before the record is changed.
    if (Armed(c))
        return STATUS_UNSUCCESSFUL;

    // Everything the channel will use is resolved before anything changes.
    auto** list = static_cast<CDmaProgram**>(AllocatePool(sizeof(CDmaProgram*) * count, false));
    if (list == nullptr)
        return STATUS_NO_MEMORY;
    LONG resolved = 0;
    CDmaProgram* fallback = nullptr;
    bool valid = true;
    for (; resolved < static_cast<LONG>(count); ++resolved) {
        CDmaProgram* program = board_.ReferenceProgram(indexes[resolved]);
        if (program == nullptr)
            break;
        list[resolved] = program;
        // Each listed program must belong to this channel and name a surface in the table. The
        // rest of the engine uses RecordOf on listed programs without a check because of this.
        if (program->Channel() != c || program->Surface() < 0
            || program->Surface() >= static_cast<LONG>(SurfaceStatusTable::kSurfaces)) {
            // The rejected program is counted too, because its reference is already held and
            // ReleaseList must drop it.
            ++resolved;
            valid = false;
            break;
        }
    }
    valid = valid && resolved == static_cast<LONG>(count);
    if (valid && fallbackIndex != -1) {
        fallback = board_.ReferenceProgram(fallbackIndex);
        // Unlike a listed program, the fallback may have a negative surface number, meaning none,
        // so code that touches its record has to test for that first.
        valid = fallback != nullptr && fallback->Channel() == c
            && fallback->Surface() < static_cast<LONG>(SurfaceStatusTable::kSurfaces);
    }
    if (!valid) {
        ReleaseList(list, resolved, fallback);
        return STATUS_UNSUCCESSFUL;
    }

    KIRQL old;
    LockBoth(&old);
    ChannelRecord& r = channels_[c];
    if (r.flags & kArmed) {
        UnlockBoth(old);
        ReleaseList(list, resolved, fallback);
        return STATUS_UNSUCCESSFUL;
    }
    // The previous run's list stays in the record after a stop, so it is taken out here and
    // released once the locks are dropped.
    CDmaProgram** oldList = r.programs;
    const LONG oldCount = r.programCount;
    CDmaProgram* oldFallback = r.fallback;
    r.owner = owner;
    r.programs = list;
    r.programCount = static_cast<LONG>(count);
    r.fallback = fallback;
    r.surfaceTag = setup.tag;
    r.currentPosition = -1;
    r.nextPosition = static_cast<LONG>(start);
    r.flags = 0;
    Step(c, fw::kEventArm);
    r.bufferFlags = setup.bufferFlags;
    r.signalQueue = queue;
    r.timeOut = setup.timeOut;
    r.eventMask = 1u << eventBit;
    InterlockedExchange(&r.pendingFrames, 0);
    r.lastFrame = 0;
    r.frameErrors = 0;
    r.triggerSeen = 0;
    r.deferred12 = r.deferred15 = r.deferred16 = 0;
    r.sequence = 0;
    // Taken under the locks together with the choice of program, so that StartOutsideLock can tell
    // whether this run is still the current one.
    const ULONG generation = ++generation_[c];
    CDmaProgram* program = FindNextSurfaceProgram(r);
    if (program != nullptr) {
        RecordOf(program).state = kSurfaceRunning;
        r.currentPosition = r.nextPosition;
        r.nextPosition = (r.nextPosition + 1) % r.programCount;
        // Armed before the start: a frame that ends at once is completed, not lost.
        r.flags = kArmed;
        // This reference is for StartOutsideLock, which uses the program after the locks are
        // dropped, when a teardown could release the list's own.
        program->AddRef();
    }
    const ULONG eventMask = r.eventMask;
    UnlockBoth(old);
    ReleaseList(oldList, oldCount, oldFallback);
    // No surface could be used, so the channel stays unarmed, though it keeps the new list until
    // the next arm or teardown.
    if (program == nullptr)
        return STATUS_UNSUCCESSFUL;
    return StartOutsideLock(c, program, eventMask, generation);
}

void CChannelEngine::Stop(ULONG c)
{
    KIRQL old;
    LockBoth(&old);
    ChannelRecord& r = channels_[c];
    // Disarming and raising the generation come first under the locks: a drop that arrives later
    // is ignored, and a start still on its way finds its generation stale and stops the board
    // again. The program list stays in the record.
    r.flags &= ~kArmed;
    ++generation_[c];
    if (!board_.Gone())
        board_.StopChannel(c);
    if (r.currentPosition >= 0 && r.currentPosition < r.programCount) {
        SurfaceStatusRecord& s = RecordOf(r.programs[r.currentPosition]);
        // Only a surface still marked running is freed, so one that has already been filled keeps
        // its frame for the client.
        if (s.state == kSurfaceRunning)
            s.state = kSurfaceFree;
    }
    r.currentPosition = -1;
    UnlockBoth(old);
    CancelTimer(timers_[c]);
}

NTSTATUS CChannelEngine::ChannelSetup(ULONG owner, const void* in, ULONG inLength)
{
    // The length of the header and one index is required for every operation, including those that
    // use no index.
    if (inLength < sizeof(ChannelSetupIn) + sizeof(LONG))
        return STATUS_UNSUCCESSFUL;
    const auto setup = ReadLayout<ChannelSetupIn>(in);
    const ULONG c = setup.channel;
    if (c >= kChannels)
        return STATUS_UNSUCCESSFUL;
    switch (setup.operation) {
    case kChannelArm: {
        const ULONG count = setup.count;
        if (count == 0 || count > SurfaceStatusTable::kSurfaces || sizeof setup + 4ull * count > inLength)
            return STATUS_UNSUCCESSFUL;
        // The program indexes follow the header: copy them out of the caller's buffer once.
        auto* indexes = static_cast<LONG*>(AllocatePool(sizeof(LONG) * count, false));
        if (indexes == nullptr)
            return STATUS_NO_MEMORY;
        RtlCopyMemory(indexes, static_cast<const UCHAR*>(in) + sizeof setup, sizeof(LONG) * count);
        const NTSTATUS status = Arm(owner, setup, indexes, inLength);
        FreePool(indexes);
        return status;
    }
    case kChannelStop:
        Stop(c);
        return STATUS_SUCCESS;
    case kChannelConnect:
    case kChannelDisconnect: {
        const ULONG source = setup.source;
        if (source >= kSources)
            return STATUS_UNSUCCESSFUL;
        KIRQL old;
        LockBoth(&old);
        // A connect replaces whatever channel the source fed before. Both locks keep ChannelDpc
        // from reading the table halfway through the change.
        if (setup.operation == kChannelConnect) {
            channels_[c].connectedSource = source;
            sourceTable_[source] = static_cast<LONG>(c);
        } else {
            sourceTable_[source] = -1;
        }
        if (!board_.Gone())
            board_.ConnectSource(source, setup.operation == kChannelConnect);
        UnlockBoth(old);
        return STATUS_SUCCESS;
    }
    case kChannelSetQueue: {
        if (setup.queue > kMaxQueue)
            return STATUS_UNSUCCESSFUL;
        KIRQL old;
        LockBoth(&old);
        // The queue can be changed only while the channel is unarmed, so the signals of one run
        // all go to the same queue.
        const bool armed = (channels_[c].flags & kArmed) != 0;
        if (!armed)
            channels_[c].signalQueue = setup.queue;
        UnlockBoth(old);
        return armed ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
    }
    default:
        return STATUS_UNSUCCESSFUL;
    }
}

NTSTATUS CChannelEngine::ChannelBuffers(const void* in, ULONG inLength, void* out, ULONG outLength)
{
    if (inLength < sizeof(ChannelBuffersIn))
        return STATUS_UNSUCCESSFUL;
    const auto request = ReadLayout<ChannelBuffersIn>(in);
    const LONGLONG stamp = request.stamp;
    const ULONG operation = request.operation;
    const ULONG c = request.channel;
    const LONG position = request.position;
    const ULONG consumer = request.consumer;
    if (c >= kChannels)
        return STATUS_UNSUCCESSFUL;
    ChannelRecord& r = channels_[c];
    KIRQL old;
    switch (operation) {
    case kBufferSelect: {
        LockBoth(&old);
        // A negative position selects the fallback; one past the end of the list gives null and is
        // refused. A program with a surface can be selected only while that surface is free.
        CDmaProgram* program
            = position >= 0 ? (position < r.programCount ? r.programs[position] : nullptr) : r.fallback;
        if (program == nullptr || (program->Surface() >= 0 && RecordOf(program).state != kSurfaceFree)) {
            UnlockBoth(old);
            return STATUS_UNSUCCESSFUL;
        }
        // Between frames the selected program starts at once; otherwise it runs next.
        if ((r.flags & kArmed) && Step(c, fw::kEventSelect)) {
            // The program being replaced will not finish its frame, so its surface goes back to
            // free before the new one is claimed.
            if (r.currentPosition >= 0 && r.currentPosition < r.programCount) {
                SurfaceStatusRecord& running = RecordOf(r.programs[r.currentPosition]);
                if (running.state == kSurfaceRunning)
                    running.state = kSurfaceFree;
            }
            r.currentPosition = position >= 0 ? position : -1;
            if (position >= 0) {
                r.nextPosition = (position + 1) % r.programCount;
                RecordOf(program).state = kSurfaceRunning;
            }
            r.flags &= ~(kIdle | kSelectQueued);
            // The old run is stopped before the new start is made. The raised generation then
            // makes any earlier start still in progress give way to this one.
            if (!board_.Gone())
                board_.StopChannel(c);
            // Re-armed before the start, so a quick frame is completed.
            const ULONG generation = ++generation_[c];
            program->AddRef();
            const ULONG eventMask = r.eventMask;
            UnlockBoth(old);
            return StartOutsideLock(c, program, eventMask, generation);
        }
        // Busy or idle: the selected surface program runs next. The fallback cannot be
        // queued that way (a next position of -1 names no program).
        const bool queued = position >= 0;
        if (queued) {
            r.nextPosition = position;
            r.flags |= kSelectQueued;
        }
        UnlockBoth(old);
        return queued ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
    }
    case kBufferNewest:
    case kBufferOldest: {
        if (outLength < sizeof(ChannelBuffersOut) || (consumer != 1 && consumer != 2))
            return STATUS_UNSUCCESSFUL;
        ChannelBuffersOut answer {};
        // channelLock_ alone is enough, because delivery changes surface records but starts
        // nothing on the board.
        KeAcquireSpinLock(&channelLock_, &old);
        answer.position = FindDeliveredSurface(r, operation, consumer, stamp, &answer.stamp, &answer.last);
        KeReleaseSpinLock(&channelLock_, old);
        WriteLayout(out, answer);
        return STATUS_SUCCESS;
    }
    case kBufferGiveBack: {
        if (consumer != 1 && consumer != 2)
            return STATUS_UNSUCCESSFUL;
        KeAcquireSpinLock(&channelLock_, &old);
        if (position < 0 || position >= r.programCount) {
            KeReleaseSpinLock(&channelLock_, old);
            return STATUS_UNSUCCESSFUL;
        }
        SurfaceStatusRecord& s = RecordOf(r.programs[position]);
        // The stamp identifies one filling of the surface. If the client returns stamp 100 after
        // the surface was filled again at 200, no mark is changed, so the newer frame does not
        // count as returned.
        if (s.timeStamp == stamp) {
            if (consumer == 1) {
                s.consumer1Mark = 2;
                // Back to filled first, so that the release test below can free it in the same
                // call.
                if (s.state == kSurfaceHeld)
                    s.state = kSurfaceFilled;
            } else {
                s.consumer2Mark = 2;
            }
        }
        if (s.state == kSurfaceFilled) {
            // The surface is freed once every consumer named in the release flags has returned it.
            // With both flags set, the first return leaves it filled and the second frees it. With
            // neither flag it stays filled until recycling or an overwrite takes it.
            const ULONG need = r.bufferFlags & (kBufferFlagRelease1 | kBufferFlagRelease2);
            const bool done2 = s.consumer2Mark == 2;
            const bool done1 = s.consumer1Mark == 2;
            if ((need == (kBufferFlagRelease1 | kBufferFlagRelease2) && done1 && done2)
                || (need == kBufferFlagRelease2 && done2) || (need == kBufferFlagRelease1 && done1))
                s.state = kSurfaceFree;
        }
        KeReleaseSpinLock(&channelLock_, old);
        return STATUS_SUCCESS;
    }
    case kBufferSetFlags:
        // The new flags apply from the next choice or completion on; surfaces already filled or
        // held are not looked at again here.
        LockBoth(&old);
        r.bufferFlags = request.bufferFlags;
        UnlockBoth(old);
        return STATUS_SUCCESS;
    default:
        return STATUS_UNSUCCESSFUL;
    }
}

NTSTATUS CChannelEngine::SurfaceStatus(const void* in, ULONG inLength, void* out, ULONG outLength)
{
    if (inLength < sizeof(SurfaceStatusIn))
        return STATUS_UNSUCCESSFUL;
    const auto request = ReadLayout<SurfaceStatusIn>(in);
    const ULONG command = request.command;
    const ULONG index = request.surface;
    const ULONG value = request.value;
    if (index >= SurfaceStatusTable::kSurfaces)
        return STATUS_UNSUCCESSFUL;
    SurfaceStatusRecord& s = surfaces_.records[index];
    NTSTATUS status = STATUS_SUCCESS;
    KIRQL old;
    LockBoth(&old);
    switch (command) {
    case kSurfaceReset:
        s.state = value;
        s.timeStamp = 0;
        s.secondTimeStamp = 0;
        // The same tag the constructor gives, so the record reads as belonging to no delivered
        // frame until one completes on it.
        s.surfaceTag = 0xFFFFFFFF;
        s.transferCounter = 0;
        s.sequence = 0;
        break;
    case kSurfaceSetState:
        // A running surface belongs to its transfer, so a client cannot change its state here;
        // completion or a stop will.
        if (s.state == kSurfaceRunning)
            status = STATUS_UNSUCCESSFUL;
        else
            s.state = value;
        break;
    case kSurfaceReadState:
    case kSurfaceReadCounter:
    case kSurfaceReadSequence:
        if (outLength < sizeof(ULONG)) {
            status = STATUS_UNSUCCESSFUL;
            break;
        }
        {
            const ULONG word = command == kSurfaceReadState ? s.state
                : command == kSurfaceReadCounter            ? s.transferCounter
                                                            : s.sequence;
            RtlCopyMemory(out, &word, sizeof word);
        }
        break;
    case kSurfaceReadStamp:
        if (outLength < sizeof s.secondTimeStamp)
            status = STATUS_UNSUCCESSFUL;
        else
            RtlCopyMemory(out, &s.secondTimeStamp, 8);
        break;
    default:
        status = STATUS_UNSUCCESSFUL;
        break;
    }
    UnlockBoth(old);
    return status;
}

NTSTATUS CChannelEngine::ChannelStatistics(const void* in, ULONG inLength, void* out, ULONG outLength)
{
    if (inLength < sizeof(ChannelIn) || outLength < sizeof(ChannelStatisticsOut))
        return STATUS_UNSUCCESSFUL;
    const ULONG c = ReadLayout<ChannelIn>(in).channel;
    if (c >= kChannels)
        return STATUS_UNSUCCESSFUL;
    ChannelStatisticsOut answer;
    static_assert(sizeof answer.values == sizeof channels_[0].statistics);
    KIRQL old;
    KeAcquireSpinLock(&channelLock_, &old);
    // The figures are copied under the lock, so they belong to one moment, and are written to the
    // caller's buffer after it is dropped.
    RtlCopyMemory(answer.values, channels_[c].statistics, sizeof answer.values);
    KeReleaseSpinLock(&channelLock_, old);
    WriteLayout(out, answer);
    return STATUS_SUCCESS;
}

NTSTATUS CChannelEngine::ChannelCounter(const void* in, ULONG inLength, void* out, ULONG outLength)
{
    if (inLength < sizeof(ChannelCounterIn) || outLength < sizeof(ChannelCounterOut))
        return STATUS_UNSUCCESSFUL;
    const ULONG c = ReadLayout<ChannelCounterIn>(in).channel;
    if (c >= kChannels)
        return STATUS_UNSUCCESSFUL;
    // The result is in lines, not raw counter units, and is 0 when the channel has no program
    // list. The list is read under the lock, but the board's counter afterwards without it.
    const ULONG lineBytes = GetProgramLineBytes(c);
    const ChannelCounterOut answer { lineBytes != 0 ? board_.ReadChannelCounter(c) / lineBytes : 0 };
    WriteLayout(out, answer);
    return STATUS_SUCCESS;
}

void CChannelEngine::Teardown(ULONG owner, bool all)
{
    for (ULONG c = 0; c < kChannels; ++c) {
        KIRQL old;
        LockBoth(&old);
        ChannelRecord& r = channels_[c];
        // A stopped channel still counts as the owner's while it keeps its list, so its program
        // references are released here too.
        const bool mine = all || (r.programs != nullptr && r.owner == owner);
        CDmaProgram** list = nullptr;
        LONG count = 0;
        CDmaProgram* fallback = nullptr;
        if (mine) {
            const bool gone = board_.Gone();
            r.flags &= ~kArmed;
            // Any start still in progress for this channel now finds its generation stale and will
            // not leave the board running.
            ++generation_[c];
            if (!gone)
                board_.StopChannel(c);
            for (ULONG s = 0; s < kSources; ++s)
                if (sourceTable_[s] == static_cast<LONG>(c)) {
                    // The mapping is removed even when the board is gone; just the call to the
                    // hardware is skipped then.
                    sourceTable_[s] = -1;
                    if (!gone)
                        board_.ConnectSource(s, false);
                }
            if (r.currentPosition >= 0 && r.currentPosition < r.programCount) {
                SurfaceStatusRecord& s = RecordOf(r.programs[r.currentPosition]);
                if (s.state == kSurfaceRunning)
                    s.state = kSurfaceFree;
            }
            r.currentPosition = -1;
            // The board's queues go with its stop or removal: the record names none.
            if (all)
                r.signalQueue = kNoQueue;
            // The list is detached under the locks and released after them, so nothing that takes
            // the locks later can find a program that is going away.
            list = r.programs;
            count = r.programCount;
            fallback = r.fallback;
            r.programs = nullptr;
            r.programCount = 0;
            r.fallback = nullptr;
        }
        UnlockBoth(old);
        if (mine) {
            CancelTimer(timers_[c]);
            ReleaseList(list, count, fallback);
        }
    }
}

} // namespace fw
