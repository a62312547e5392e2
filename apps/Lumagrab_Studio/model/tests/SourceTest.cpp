// Frame-grabber sources over the virtual boards: the signal road, the handshakes with
// the end of activity, failures of every step, lookup tables, shading profiles, time
// texts and the factory.
#include "SourceFixture.h"

#include "model/CameraSources.h"
#include "model/CriticalSectionGuard.h"
#include "model/ShadingCalibrationSource.h"

#include <win32/Sync.h>

#include <cmath>
#include <map>

namespace {

using namespace ModelTests;

// Follows three frames from the driver's thread through the source to a listener, then checks the
// order of the driver writes in the log. The lock returned by GetLock is the one that frame
// handling takes, which is why holding it stops notifications and why the surface is read under
// it.
TEST_F(SourceTest, FramesTravelTheSignalRoadUnderTheSourcesLock)
{
    IFGSource* source = Make(Describe("CAM", "A"));
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->GetState(), kStateIdle);
    EXPECT_EQ(source->GetKind(), 3);
    EXPECT_EQ(source->GetName(), "small on CAM (A)") << "the camera file's name without folder and extension";
    EXPECT_EQ(source->GetBoardIdentifier(), "CAM");
    RecordingListener listener;
    source->AddListener(&listener);
    const LUHANDLE channel = Handle(*source);

    ASSERT_TRUE(source->SetActive());
    EXPECT_EQ(source->GetState(), kStateStarted);
    EXPECT_TRUE(source->IsActive());
    Idle();
    const int before = listener.Changes();

    // While the test holds the source's lock, no frame gets through.
    {
        // Idle() has to stay outside this block. The three frames cannot be finished while the
        // lock is held, so a wait in here would run into its 20000 limit.
        CriticalSectionGuard guard(source->GetLock());
        ASSERT_EQ(LuTestProduceFrames(channel, 3), LU_OK);
        // This is real time, not the virtual clock: the driver's thread gets a chance to run into
        // the lock. A pause that is too short could only let a wrong notification slip by, never
        // fail a correct source.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(listener.Changes(), before);
    }
    Idle();
    EXPECT_EQ(listener.Changes(), before + 3);
    // Starting at the earlier count skips the notifications that came before the frames, so just
    // the three frame notifications must come from a thread other than the test's.
    for (size_t i = static_cast<size_t>(before); i < listener.threads.size(); ++i)
        EXPECT_NE(listener.threads[i], std::this_thread::get_id());
    EXPECT_EQ(source->GetState(), kStateLive);
    {
        CriticalSectionGuard guard(source->GetLock());
        ASSERT_NE(source->GetSurfaceRef().GetObject(), nullptr);
        EXPECT_EQ(
            Read(source->GetSurfaceRef().GetObject()->GetHandle(), LU_PARAM_SURFACE_STATE), LU_SURFACE_HELD);
    }

    source->SetIdle();
    Idle();
    EXPECT_EQ(source->GetState(), kStateLive) << "the end of activity leaves 0 alone";
    EXPECT_TRUE(source->Close());
    EXPECT_EQ(source->GetState(), kStateClosed);
    // Close empties the listener list. The test relies on this, because its listener is a local
    // object that is gone before TearDown runs.
    EXPECT_EQ(source->GetListeners().GetCount(), 0);

    // The write log: the enables in their order; each held surface given back before
    // the next is held; the last given back at Close.
    std::vector<uint32_t> enables;
    std::vector<std::pair<LUHANDLE, std::string>> surfaceStates;
    for (const LuTestWrite& write : Writes()) {
        // The signal's number is the offset from LU_PARAM_SIGNAL_ENABLE, so a write to that base
        // plus 7 is kept as 7. The strict lower bound leaves out the base itself, and values are
        // compared as text because the log holds them so.
        if (write.handle == channel && write.id > LU_PARAM_SIGNAL_ENABLE
            && write.id <= LU_PARAM_SIGNAL_ENABLE + 12 && std::string(write.value) == "5")
            enables.push_back(write.id - LU_PARAM_SIGNAL_ENABLE);
        // Masking the handle keeps writes to surfaces and drops writes to other kinds of object
        // that use the same parameter.
        if (write.id == LU_PARAM_SURFACE_STATE
            && (write.handle & LU_HANDLE_KIND_MASK) == LU_SURFACE_HANDLE_BASE)
            surfaceStates.emplace_back(write.handle, write.value);
    }
    EXPECT_EQ(enables, (std::vector<uint32_t> { 1, 7, 12, 11, 10 }));
    // Three frames make two writes each, six in all. Entries 0 and 1 must name one surface, then 2
    // and 3, then 4 and 5; a second surface taken before the first was returned would break the
    // pairing.
    ASSERT_EQ(surfaceStates.size(), 6u);
    for (size_t i = 0; i < surfaceStates.size(); i += 2) {
        EXPECT_EQ(surfaceStates[i].second, "5");
        EXPECT_EQ(surfaceStates[i + 1].second, "1");
        EXPECT_EQ(surfaceStates[i + 1].first, surfaceStates[i].first);
    }
}

// Runs one rule for an industrial and a composite source: when an activity ends and no frame was
// produced, the state goes back to kStateIdle, unlike the frames test, where it stays kStateLive.
TEST_F(SourceTest, EndOfActivityBeforeAnySurfaceReturnsToIdleAndSetsTheEndEvent)
{
    for (bool composite : { false, true }) {
        SCOPED_TRACE(composite);
        IFGSource* source = Make(composite ? Describe("VID", "COMPOSITE1", true) : Describe("CAM", "A"));
        ASSERT_NE(source, nullptr);
        ASSERT_TRUE(source->SetActive());
        // A timeout of 0 only polls. Right after SetActive the end event must be unset, otherwise
        // a later wait for the end would be satisfied by an older activity.
        EXPECT_EQ(WaitForSingleObject(source->GetEndEvent(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
        EXPECT_FALSE(source->SetIdle()) << "SetIdle always answers false";
        Idle();
        EXPECT_EQ(source->GetState(), kStateIdle);
        EXPECT_EQ(WaitForSingleObject(source->GetEndEvent(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
        EXPECT_FALSE(source->IsActive());
    }
}

// Close waits for the end of activity against the virtual clock, so it has to run on another
// thread while this one moves the clock; called directly, the second Close would block for good.
TEST_F(SourceTest, CloseWaitsAtMostOneSecondForAnEndThatNeverComes)
{
    IFGSource* source = Make(Describe("CAM", "A"));
    ASSERT_NE(source, nullptr);
    ASSERT_TRUE(source->SetActive());
    // With the end signal enabled the close does not wait on the clock.
    EXPECT_LT(RunAdvancing([&] { source->Close(); }), 1000);
    // The dereferenced temporary gives Open an lvalue to work on and lives just until Open has
    // returned.
    ASSERT_TRUE(source->Open(*std::make_unique<SourceDescription>(Describe("CAM", "A"))));
    // This must come after Open, which enables the signals on the channel it makes, and before
    // Close, so that the awaited end never reaches the source.
    source->GetChannelRef().SetParamInt(
        LU_PARAM_SIGNAL_ENABLE + LU_SIGNAL_END_OF_ACTIVITY, LU_SIGNAL_DISABLED);
    ASSERT_TRUE(source->SetActive());
    const int64_t waited = RunAdvancing([&] { EXPECT_TRUE(source->Close()); });
    // The clock moves 10 virtual milliseconds per step and keeps moving until the worker is seen
    // to be done. The measured time can therefore pass the 1000 limit by some steps, which is what
    // the room up to 1500 allows for.
    EXPECT_GE(waited, 1000);
    EXPECT_LT(waited, 1500);
    EXPECT_EQ(source->GetState(), kStateClosed);
}

// The signal is fired with no SetActive before it and no SourceController over the source. The
// handler must still find a lock to take and set the end event.
TEST_F(SourceTest, ASignalBeforeAnyControllerIsSerialisedByTheSourcesOwnLock)
{
    IFGSource* source = Make(Describe("VID", "COMPOSITE1", true));
    ASSERT_NE(source, nullptr);
    ASSERT_EQ(LuTestFireSignal(Handle(*source), LU_SIGNAL_END_OF_ACTIVITY, 0), LU_OK);
    Idle();
    EXPECT_EQ(WaitForSingleObject(source->GetEndEvent(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
}

TEST_F(SourceTest, AcquisitionFailuresByKind)
{
    // The field control is written to LU_PARAM_ACQUISITION_CONTROL for composite sources only,
    // where -1 asks for a restart. With stopFirst the source gets a SetIdle before the failure.
    // The field state is the one expected after the failure.
    struct Case {
        const char* what;
        bool composite;
        int32_t control;
        bool stopFirst;
        int32_t state;
    };
    // The second and fourth cases both ask for a restart with -1 and differ only in the stop:
    // without it the source goes to kStateRestartPending, with it to kStateFailedOpen. A stop by
    // the user thus outweighs the request to restart.
    const Case cases[] = {
        { "industrial", false, 0, false, kStateRecreate },
        { "composite, restart asked", true, -1, false, kStateRestartPending },
        { "composite, no restart asked", true, 0, false, kStateFailedOpen },
        { "composite, stopped by the user", true, -1, true, kStateFailedOpen },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IFGSource* source = Make(c.composite ? Describe("VID", "COMPOSITE1", true) : Describe("CAM", "A"));
        ASSERT_NE(source, nullptr);
        const LUHANDLE channel = Handle(*source);
        if (c.composite) {
            ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_ACQUISITION_CONTROL, c.control), LU_OK);
        }
        ASSERT_TRUE(source->SetActive());
        // One good frame comes first so that the source holds a surface; without it the last
        // check, that the failure gives the surface back, would prove nothing.
        ASSERT_EQ(LuTestProduceFrames(channel, 1), LU_OK);
        Idle();
        if (c.stopFirst) {
            source->SetIdle();
            Idle();
            // The channel is started directly through the driver and not through SetActive, so
            // frames can arrive again while the source has still seen the user's stop as the last
            // request.
            ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_CHANNEL_STATE, LU_CHANNEL_ACTIVE), LU_OK);
        }
        // This only arms the failure of one acquisition; the frame produced next is the one that
        // meets it.
        ASSERT_EQ(LuTestFailAcquisitions(channel, 1), LU_OK);
        ASSERT_EQ(LuTestProduceFrames(channel, 1), LU_OK);
        Idle();
        EXPECT_EQ(source->GetState(), c.state);
        CriticalSectionGuard guard(source->GetLock());
        EXPECT_EQ(source->GetSurfaceRef().GetObject(), nullptr) << "the surface is given back";
    }
}

// After a failure with restart asked, StartIfReady starts the channel again only when the failed
// activity has ended. Until then it answers false and the state stays kStateRestartPending, so a
// caller can simply try again later.
TEST_F(SourceTest, CompositeRestartWaitsForTheEndOfTheFailedActivity)
{
    auto* source = Make<CompositeVideoSource>(Describe("VID", "COMPOSITE1", true));
    ASSERT_NE(source, nullptr);
    const LUHANDLE channel = Handle(*source);
    // With no restart pending the answer is true, so true does not by itself mean that something
    // was started.
    EXPECT_TRUE(source->StartIfReady()) << "nothing to restart";
    ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_ACQUISITION_CONTROL, -1), LU_OK);
    ASSERT_TRUE(source->SetActive());
    ASSERT_EQ(LuTestFailAcquisitions(channel, 1), LU_OK);
    ASSERT_EQ(LuTestProduceFrames(channel, 1), LU_OK);
    Idle();
    ASSERT_EQ(source->GetState(), kStateRestartPending);
    EXPECT_EQ(source->GetStatusText(true), "ACQUISITION FAILURE");
    EXPECT_TRUE(source->SetActive()) << "state 3 counts as active";

    // Starting from true makes the later check meaningful: false can only have come from the call.
    // The call runs through RunAdvancing because a wait for the end would need the virtual clock
    // to move.
    bool ready = true;
    RunAdvancing([&] { ready = source->StartIfReady(); }, 1);
    EXPECT_FALSE(ready);
    EXPECT_EQ(source->GetState(), kStateRestartPending);

    // The test supplies the missing end by hand, and Idle() makes sure the source has handled it
    // before the next try.
    ASSERT_EQ(LuTestFireSignal(channel, LU_SIGNAL_END_OF_ACTIVITY, 0), LU_OK);
    Idle();
    EXPECT_TRUE(source->StartIfReady());
    EXPECT_EQ(source->GetState(), kStateStarted);
    EXPECT_EQ(Read(channel, LU_PARAM_CHANNEL_STATE), LU_CHANNEL_ACTIVE);
}

// A failed industrial source asks to be made anew through kStateRecreate, and that request has an
// effect beyond Close: the next Open ends in kStateFailedOpen, the one after it in kStateIdle.
TEST_F(SourceTest, ClosingAfterStateSixReopensInStateTwo)
{
    IFGSource* source = Make(Describe("CAM", "A"));
    ASSERT_NE(source, nullptr);
    const LUHANDLE channel = Handle(*source);
    ASSERT_TRUE(source->SetActive());
    ASSERT_EQ(LuTestFailAcquisitions(channel, 1), LU_OK);
    ASSERT_EQ(LuTestProduceFrames(channel, 1), LU_OK);
    Idle();
    ASSERT_EQ(source->GetState(), kStateRecreate);
    // Frames that come before the document polls leave the request standing.
    ASSERT_EQ(LuTestProduceFrames(channel, 2), LU_OK);
    Idle();
    ASSERT_EQ(source->GetState(), kStateRecreate);
    EXPECT_TRUE(source->Close());
    SourceDescription description = Describe("CAM", "A");
    // Open answers true here although the state is kStateFailedOpen, so a caller that wants to
    // start the source has to look at the state as well as the answer.
    ASSERT_TRUE(source->Open(description));
    EXPECT_EQ(source->GetState(), kStateFailedOpen);
    // The second round of Close and Open shows that the mark left by the failure is used up by a
    // single opening.
    source->Close();
    ASSERT_TRUE(source->Open(description));
    EXPECT_EQ(source->GetState(), kStateIdle);
}

// One driver call to be refused while a source is opened: entryPoint is the driver function, id
// the parameter it is called with, or LU_TEST_ANY for a call without one, and text the expected
// start of the error.
struct Refusal {
    const char* what;
    const char* entryPoint;
    uint32_t id;
    const char* text;
};

// Each step refused during opening must make CreateSource answer null, put the error into the
// caller's description and delete any channel already made.
TEST_F(SourceTest, RefusalsAtOpenGiveTheirTextAndLeaveNothing)
{
    const Refusal refusals[] = {
        { "channel creation", "LuCreate", LU_TEST_ANY, "Error: Cannot create source :\n\n\n" },
        { "camera file", "LuSetParamStr", LU_PARAM_CAMERA_FILE, "Error: Cannot create source :\n\n\n" },
        { "signal enable", "LuSetParamInt", LU_PARAM_SIGNAL_ENABLE + 12,
            "Error: Cannot create source :\n\n\n" },
        { "open mode", "LuSetParamInt", LU_PARAM_SURFACE_COUNT, "Error: Cannot create source :\n\n\n" },
        { "board identifier read back", "LuGetParamStr", LU_PARAM_BOARD_IDENTIFIER,
            "Error: Cannot create source :\n\n\n" },
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        SourceDescription description = Describe("CAM", "A");
        description.SetName("named"); // no description read before the identifier
        // The board search is done before the refusal is armed. The refusal works once, and for
        // the board identifier case it would otherwise be spent on the search and not on the read
        // from the channel.
        ASSERT_GE(description.GetBoardIndex(), 0);
        ASSERT_EQ(LuTestFailCall(r.entryPoint, LU_TEST_ANY, r.id, LU_ERR_REFUSED, 1), LU_OK);
        const uint32_t creates = LuTestCallCount("LuCreate");
        const uint32_t deletes = LuTestCallCount("LuDelete");
        EXPECT_EQ(CreateSource(description), nullptr);
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix. The driver's own text follows it and is looked for separately.
        EXPECT_EQ(description.GetLastError().rfind(r.text, 0), 0u) << description.GetLastError();
        EXPECT_NE(description.GetLastError().find(DriverText(LU_ERR_REFUSED)), std::string::npos)
            << description.GetLastError();
        // Every channel made was deleted again.
        const uint32_t made = LuTestCallCount("LuCreate") - creates;
        // The counters run on, so differences are compared. A refused LuCreate leaves no channel
        // to delete, hence 0 in that case even though the call itself may be counted; in the
        // others each creation needs its deletion.
        EXPECT_EQ(LuTestCallCount("LuDelete") - deletes, std::string(r.entryPoint) == "LuCreate" ? 0u : made);
        LuTestReset();
    }
}

// The composite flag decides before the board does: CAM gives kind 3 without it and 5 with it.
// Without the flag, the two shading calibration boards give 19, while SH gives 3 like a plain
// camera board.
TEST_F(SourceTest, FactoryChoosesTheKindByDescriptionAndBoard)
{
    struct Case {
        const char* board;
        const char* connector;
        bool composite;
        int32_t kind;
    };
    const Case cases[] = {
        { "CAM", "A", false, 3 },
        { "VID", "COMPOSITE1", true, 5 },
        { "CAM", "A", true, 5 },
        { "SH", "A", false, 3 },
        { "CAL", "A", false, 19 },
        { "CAL2", "A", false, 19 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.board);
        SourceDescription description = Describe(c.board, c.connector, c.composite);
        // Describe sets RGB24 for any composite description, so the format has to be replaced for
        // CAM, which is used with Y8.
        if (c.composite)
            description.SetColorFormat(std::string(c.board) == "VID" ? "RGB24" : "Y8");
        IFGSource* source = Make(description);
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(source->GetKind(), c.kind);
        EXPECT_TRUE(source->GetState() == kStateIdle || source->GetState() == kStateFailedOpen);
    }
    // The error is read from the same object that was passed in, so CreateSource must take the
    // description by reference for callers to learn why it answered null.
    SourceDescription missing = Describe("NOBOARD", "A");
    EXPECT_EQ(CreateSource(missing), nullptr);
    EXPECT_EQ(missing.GetLastError(), "Error: No board matching BoardIdentifier !");
}

// An unknown board is reported in two ways: GetBoardIndex answers -1 and the shading question
// answers false, but GetConnectorNames throws, so its callers need a handler or a check of the
// index first.
TEST_F(SourceTest, DescriptionsFindTheirBoards)
{
    SourceDescription description = Describe("CAL2", "A");
    // The index is the position in kSourceBoards counted from 0: CAM 0, VID 1, SH 2, CAL 3, CAL2
    // 4.
    EXPECT_EQ(description.GetBoardIndex(), 4);
    EXPECT_TRUE(description.IsShadingCalibrationBoard());
    description.SetBoardIdentifier("SH");
    EXPECT_EQ(description.GetBoardIndex(), 2) << "a new identifier is searched again";
    EXPECT_FALSE(description.IsShadingCalibrationBoard()) << "type 21";
    description.SetBoardIdentifier("CAL");
    EXPECT_TRUE(description.IsShadingCalibrationBoard());
    description.SetBoardIdentifier("nothing");
    EXPECT_EQ(description.GetBoardIndex(), -1);
    EXPECT_FALSE(description.IsShadingCalibrationBoard());
    EXPECT_THROW(description.GetConnectorNames(), Corvane::Lumagrab::Exception);
    description.SetBoardIdentifier("VID");
    EXPECT_EQ(
        description.GetConnectorNames(), (std::vector<std::string> { "COMPOSITE1", "COMPOSITE2", "SVIDEO" }));
}

// Refuses the write of the channel state at start, at stop and in the handling of the end of
// activity. All three must end in kStateError with a text of their own, and the source must still
// close afterwards.
TEST_F(SourceTest, RefusalsWhileRunning)
{
    struct Case {
        const char* what;
        // Each act arms the refusal and then triggers it. An ASSERT inside one leaves only the
        // lambda, so the checks in the loop below still run.
        std::function<void(IFGSource&, LUHANDLE)> act;
        int32_t state;
        const char* text;
    };
    const Case cases[] = {
        { "start",
            [](IFGSource& source, LUHANDLE channel) {
                // LU_TEST_ALWAYS refuses any write of the state that SetActive may make. The two
                // other cases start the source first and then refuse a single write, so the start
                // itself goes through.
                LuTestFailCall(
                    "LuSetParamInt", channel, LU_PARAM_CHANNEL_STATE, LU_ERR_REFUSED, LU_TEST_ALWAYS);
                EXPECT_FALSE(source.SetActive());
            },
            kStateError, "Error: cannot put source ACTIVE.\n\n" },
        { "stop",
            [](IFGSource& source, LUHANDLE channel) {
                ASSERT_TRUE(source.SetActive());
                LuTestFailCall("LuSetParamInt", channel, LU_PARAM_CHANNEL_STATE, LU_ERR_REFUSED, 1);
                EXPECT_FALSE(source.SetIdle());
            },
            kStateError, "Error: cannot put source IDLE.\n\n" },
        { "end of activity",
            [](IFGSource& source, LUHANDLE channel) {
                ASSERT_TRUE(source.SetActive());
                // The start has to be fully handled before the refusal is armed, so that the one
                // refused write is the one made in answer to the end signal, on the driver's side
                // and not in a call of the test.
                Idle();
                LuTestFailCall("LuSetParamInt", channel, LU_PARAM_CHANNEL_STATE, LU_ERR_REFUSED, 1);
                ASSERT_EQ(LuTestFireSignal(channel, LU_SIGNAL_END_OF_ACTIVITY, 0), LU_OK);
                Idle();
            },
            kStateError, "Error: Cannot create source :\n\n\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IFGSource* source = Make(Describe("CAM", "A"));
        ASSERT_NE(source, nullptr);
        c.act(*source, Handle(*source));
        if (std::string(c.what) == "channel stays without resources"
            && source->GetState() != kStateNoResources)
            continue; // the library frees a pinned channel on "ready": see below
        EXPECT_EQ(source->GetState(), c.state);
        EXPECT_EQ(source->GetErrorText().rfind(c.text, 0), 0u) << source->GetErrorText();
        // The refusals have to be lifted before Close: the one of the start case never runs out
        // and would also meet the writes that closing makes.
        LuTestReset();
        EXPECT_TRUE(source->Close());
        EXPECT_EQ(source->GetState(), kStateClosed);
    }
}

// SetActive first has to bring the channel into the ready state. If the channel still lacks
// resources after that, the start is given up with kStateNoResources, one notification and a text,
// and may simply be tried again.
TEST_F(SourceTest, AChannelThatStaysWithoutResourcesGivesStateFour)
{
    IFGSource* source = Make(Describe("CAM", "A"));
    ASSERT_NE(source, nullptr);
    RecordingListener listener;
    source->AddListener(&listener);
    const LUHANDLE channel = Handle(*source);
    ASSERT_EQ(LuTestPinNoResources(channel), LU_OK);
    // Pinning alone is not enough, since the library frees a pinned channel on a ready write.
    // Losing exactly one such write makes the first SetActive fail and lets the second one
    // through.
    ASSERT_EQ(LuTestLoseReadyWrites(channel, 1), LU_OK);
    EXPECT_FALSE(source->SetActive());
    EXPECT_EQ(source->GetState(), kStateNoResources);
    EXPECT_EQ(source->GetErrorText(), "Error: cannot put source in READY state.");
    EXPECT_EQ(source->GetStatusText(false), "Grabber resources unavailable");
    EXPECT_EQ(listener.Changes(), 1);
    // Freed by the next try, it starts.
    EXPECT_TRUE(source->SetActive());
    EXPECT_EQ(source->GetState(), kStateStarted);
    // The source is still open here and the listener is a local object, so it is taken off before
    // it goes out of scope; TearDown closes the source only later.
    source->RemoveListener(&listener);
}

// Close answers true even when the driver refuses to delete the channel, and the error text is the
// only trace. The channel reference is emptied all the same, so a second Close finds nothing to
// delete.
TEST_F(SourceTest, ARefusedDeletionIsReportedAndStillEndsClosed)
{
    IFGSource* source = Make(Describe("CAM", "A"));
    ASSERT_NE(source, nullptr);
    ASSERT_EQ(LuTestFailCall("LuDelete", Handle(*source), LU_TEST_ANY, LU_ERR_REFUSED, 1), LU_OK);
    EXPECT_TRUE(source->Close());
    EXPECT_EQ(source->GetState(), kStateClosed);
    EXPECT_EQ(source->GetErrorText(), "Error: source deletion failed.");
    EXPECT_EQ(source->GetChannelRef().GetObject(), nullptr);
}

// GetLutTables gives four tables of 32-bit entries lying one after another in memory, sized by the
// channel's LU_PARAM_LUT_SIZE_LOG2 at the time of the call. They stay the same while the size
// does, and ReleaseLut detaches them from the channel.
TEST_F(SourceTest, LookupTablesOfTheChannelsSize)
{
    auto* source = Make<IndustrialCameraSource>(Describe("CAM", "A"));
    ASSERT_NE(source, nullptr);
    const LUHANDLE channel = Handle(*source);
    if (!source->HasParam(LU_PARAM_LUT_SIZE_LOG2))
        GTEST_SKIP() << "board without lookup table";
    ASSERT_EQ(LuTestBoardSetsValue(channel, LU_PARAM_LUT_SIZE_LOG2, "10"), LU_OK);
    uint32_t* tables[4] = {};
    ASSERT_TRUE(source->GetLutTables(tables));
    // A size of 10 means 2 to the power 10, or 1024 entries, of 4 bytes each: 4096 bytes from one
    // table to the next. With 8, further down, it is 256 entries and 1024 bytes.
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(reinterpret_cast<uint8_t*>(tables[i]) - reinterpret_cast<uint8_t*>(tables[i - 1]), 4096);
    tables[3][1023] = 7; // the whole table is ours
    LUHANDLE held = 0;
    ASSERT_EQ(LuGetParamInst(channel, LU_PARAM_LUT_SURFACE, &held), LU_OK);
    EXPECT_NE(held, 0u);
    uint32_t* again[4] = {};
    ASSERT_TRUE(source->GetLutTables(again));
    EXPECT_EQ(again[0], tables[0]) << "same size: same tables";
    ASSERT_EQ(LuTestBoardSetsValue(channel, LU_PARAM_LUT_SIZE_LOG2, "8"), LU_OK);
    ASSERT_TRUE(source->GetLutTables(again));
    EXPECT_EQ(reinterpret_cast<uint8_t*>(again[1]) - reinterpret_cast<uint8_t*>(again[0]), 1024);
    source->ReleaseLut();
    // Reading the handle from the channel, not from the source, shows that the driver no longer
    // refers to the lookup surface.
    ASSERT_EQ(LuGetParamInst(channel, LU_PARAM_LUT_SURFACE, &held), LU_OK);
    EXPECT_EQ(held, 0u);
    EXPECT_EQ(source->GetOutDataWidth("ABC"), 256);
}

TEST_F(SourceTest, StartingResetsTheWhiteBalanceValues)
{
    IFGSource* source = Make(Describe("CAM", "A"));
    ASSERT_NE(source, nullptr);
    const LUHANDLE channel = Handle(*source);
    const bool hasWhiteBalance = source->HasParam(LU_PARAM_WB_MODE);
    // Clears the log after opening, so that the writes collected below are those of SetActive
    // alone.
    LuTestReset();
    ASSERT_TRUE(source->SetActive());
    std::vector<uint32_t> zeroed;
    for (const LuTestWrite& write : Writes())
        if (write.handle == channel && std::string(write.value) == "0")
            zeroed.push_back(write.id);
    // The vectors are compared in order, so the sequence of the four writes counts too, with the
    // count reset before the blue level. A board without white balance must see no write of 0 at
    // all.
    if (hasWhiteBalance)
        EXPECT_EQ(zeroed,
            (std::vector<uint32_t> {
                LU_PARAM_WBO_LEVEL_R, LU_PARAM_WBO_LEVEL_G, LU_PARAM_WBO_COUNT, LU_PARAM_WBO_LEVEL_B }));
    else
        EXPECT_TRUE(zeroed.empty());
}

// The expected texts are worked out here from the surface's own time stamp, in UTC; the fixture
// sets the program's time zone to UTC, so local and universal time agree.
TEST_F(SourceTest, SurfaceTimeTexts)
{
    IFGSource* source = Make(Describe("CAM", "A"));
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->GetSurfaceTimeText(false), "") << "no surface";
    ASSERT_TRUE(source->SetActive());
    ASSERT_EQ(LuTestProduceFrames(Handle(*source), 1), LU_OK);
    Idle();
    ASSERT_EQ(source->GetState(), kStateLive);
    int64_t stamp = 0;
    {
        CriticalSectionGuard guard(source->GetLock());
        stamp = source->GetSurfaceRef().GetParamInt64(LU_PARAM_TIMESTAMP_LOW);
    }
    // The stamp counts microseconds. For example 1234567890 gives 1234 seconds and 567
    // milliseconds, so the short text is 00:20:34.567 and the long one 19700101-002034.
    const time_t seconds = static_cast<time_t>(stamp / 1000000);
    struct tm utc { };
    gmtime_r(&seconds, &utc);
    char expected[64];
    std::snprintf(expected, sizeof expected, "%02d:%02d:%02d.%03d", utc.tm_hour, utc.tm_min, utc.tm_sec,
        static_cast<int>(stamp / 1000 % 1000));
    EXPECT_EQ(source->GetSurfaceTimeText(false), expected);
    std::snprintf(expected, sizeof expected, "%04d%02d%02d-%02d%02d%02d", utc.tm_year + 1900, utc.tm_mon + 1,
        utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    EXPECT_EQ(source->GetSurfaceTimeText(true), expected);
}

// The expected size and rate are those the fixture wrote into small.cam: 64 by 8 at 0.001.
// DescribeSource(false) gives the name without the connector that GetName adds in brackets.
TEST_F(SourceTest, ImageFormatAndDescription)
{
    IFGSource* source = Make(Describe("CAM", "A"));
    ASSERT_NE(source, nullptr);
    const ImageFormat format = source->GetImageFormat();
    EXPECT_EQ(format.colorFormat, "Y8");
    EXPECT_EQ(format.width, 64);
    EXPECT_EQ(format.height, 8);
    EXPECT_EQ(format.scale, source->HasParam(LU_PARAM_SCALED_WIDTH) ? format.scale : 1);
    EXPECT_EQ(source->DescribeSource(false), "small on CAM");
    EXPECT_EQ(source->GetFrameRate(), 0.001);
    EXPECT_EQ(source->GetOutDataWidth("ABC"), 256);
    EXPECT_FALSE(source->CanGenerateTrigger()) << "not active";
    bool listed = false;
    for (const Parameter& parameter : source->GetParameters())
        listed |= parameter.GetName() == "ColorFormat";
    EXPECT_TRUE(listed);
}

// Builds the background from one image that the source triggers itself, then checks three things:
// the changed channel settings are put back, the trigger delay was limited during the build, and
// the profiles hold the column means.
TEST_F(SourceTest, ShadingProfilesFromASoftwareTriggeredImage)
{
    auto* source = Make<ShadingCalibrationSource>(Describe("CAL", "A"));
    ASSERT_NE(source, nullptr);
    const LUHANDLE channel = Handle(*source);
    ASSERT_EQ(source->GetProfileWidth(), 32);
    float *p0, *p1, *p2;
    // Before any build the last argument chooses the starting profile: true reads as 1 in the
    // entries checked, false as 0. The build further down is made with true and read back with
    // true.
    source->GetProfiles(&p0, &p1, &p2, true);
    EXPECT_EQ(p0[0], 1.0f);
    EXPECT_EQ(p2[31], 1.0f);
    source->GetProfiles(&p0, &p1, &p2, false);
    EXPECT_EQ(p1[5], 0.0f);

    // 1000 lies above the limit of 300, so the build has to lower it for its own run, and the
    // comparison with the saved values then proves that 1000 came back.
    ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_TRIG_DELAY_LN, 1000), LU_OK);
    std::map<uint32_t, int32_t> saved;
    for (uint32_t id : { LU_PARAM_ACTIVITY_LENGTH, LU_PARAM_TRIG_DELAY_LN, LU_PARAM_TRIGGER_MODE,
             LU_PARAM_BREAK_EFFECT, LU_PARAM_SEQ_LENGTH_FR })
        saved[id] = Read(channel, id);
    int result = -1;
    RunAdvancing([&] { result = source->BuildBackground(true); });
    EXPECT_EQ(result, 0) << source->GetErrorText();
    for (const auto& [id, value] : saved)
        EXPECT_EQ(Read(channel, id), value) << std::hex << id;
    // The build wrote 300 for the limited setting while it ran.
    bool limited = false;
    for (const LuTestWrite& write : Writes())
        limited |= write.handle == channel && write.id == LU_PARAM_TRIG_DELAY_LN
            && std::string(write.value) == "300";
    EXPECT_TRUE(limited);
    // Column means of the camera's pattern, over the image's 4 rows, in 1/256.
    source->GetProfiles(&p0, &p1, &p2, true);
    // Steps of 7 sample columns 0, 7, 14, 21 and 28. A column whose four samples are all 128 would
    // sum to 512, divide by 4 to 128 and by 256 to a profile value of 0.5.
    for (uint32_t x = 0; x < 32; x += 7) {
        double red = 0;
        for (uint32_t y = 0; y < 4; ++y)
            red += LuTestExpectedSample(LU_FORMAT_RGB24, 0, x, y, 0, 2);
        EXPECT_FLOAT_EQ(p0[x], static_cast<float>(red / 4 / 256)) << x;
    }
    EXPECT_TRUE(source->EnableShadingCorrection(true));
}

// With the software trigger always refused no image arrives, so BuildBackground gives up after 10
// virtual seconds and answers 1. The settings must be restored on this path just as after a
// successful build.
TEST_F(SourceTest, ShadingBuildWithoutTriggerTimesOutAndRestoresTheSettings)
{
    auto* source = Make<ShadingCalibrationSource>(Describe("CAL", "A"));
    ASSERT_NE(source, nullptr);
    const LUHANDLE channel = Handle(*source);
    ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_TRIG_DELAY_LN, 20), LU_OK);
    std::map<uint32_t, int32_t> saved;
    for (uint32_t id : { LU_PARAM_ACTIVITY_LENGTH, LU_PARAM_TRIG_DELAY_LN, LU_PARAM_TRIGGER_MODE,
             LU_PARAM_BREAK_EFFECT, LU_PARAM_SEQ_LENGTH_FR })
        saved[id] = Read(channel, id);
    ASSERT_EQ(
        LuTestFailCall("LuSetParamInt", channel, LU_PARAM_SOFTWARE_TRIGGER, LU_ERR_REFUSED, LU_TEST_ALWAYS),
        LU_OK);
    int result = -1;
    // Steps of 100 virtual milliseconds pass the 10 seconds in about a hundred turns of the loop;
    // the default step of 10 would need ten times as many.
    const int64_t waited = RunAdvancing([&] { result = source->BuildBackground(false); }, 100);
    EXPECT_EQ(result, 1);
    EXPECT_GE(waited, 10000);
    EXPECT_EQ(source->GetErrorText(), "Timeout condition occurred while building background !");
    Idle();
    for (const auto& [id, value] : saved)
        EXPECT_EQ(Read(channel, id), value) << std::hex << id;
    bool twenty = false;
    for (const LuTestWrite& write : Writes())
        twenty |= write.handle == channel && write.id == LU_PARAM_TRIG_DELAY_LN
            && std::string(write.value) == "20";
    EXPECT_TRUE(twenty) << "20 is below the limit and written as it is";
}

// An end signal that belongs to an earlier activity must not be taken for the end of the running
// build. The test never moves the clock, so the build cannot time out, and only its own image may
// finish it.
TEST_F(SourceTest, ALateEndOfActivityDoesNotEndABuild)
{
    auto* source = Make<ShadingCalibrationSource>(Describe("CAL", "A"));
    ASSERT_NE(source, nullptr);
    const LUHANDLE channel = Handle(*source);
    // No trigger at first: the build waits.
    ASSERT_EQ(LuTestFailCall("LuSetParamInt", channel, LU_PARAM_SOFTWARE_TRIGGER, LU_ERR_REFUSED, 1), LU_OK);
    std::atomic<int> result { -1 };
    std::thread build([&] { result = source->BuildBackground(true); });
    while (
        Read(channel, LU_PARAM_CHANNEL_STATE) != LU_CHANNEL_ACTIVE || LuTestCallCount("LuSetParamInt") == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Waits until the build is really asleep on the virtual clock. An end signal fired before that
    // could arrive ahead of the wait and would not test it.
    Clock().WaitForTimedWaiters(1);
    // An end of an earlier activity arrives late.
    ASSERT_EQ(LuTestFireSignal(channel, LU_SIGNAL_END_OF_ACTIVITY, 0), LU_OK);
    Idle();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // -1 is the starting value, while the builds above answer 0 on success and 1 on a timeout, so
    // it shows that BuildBackground has not returned yet.
    EXPECT_EQ(result.load(), -1) << "the build goes on";
    EXPECT_EQ(Read(channel, LU_PARAM_TRIGGER_MODE), LU_TRIGGER_SOFTWARE) << "settings not restored under it";
    EXPECT_EQ(Read(channel, LU_PARAM_CHANNEL_STATE), LU_CHANNEL_ACTIVE);
    // Now the trigger: the build's image and its own end.
    ASSERT_EQ(LuSetParamInt(channel, LU_PARAM_SOFTWARE_TRIGGER, 1), LU_OK);
    build.join();
    // The error text is read only after the join, when the build's thread can no longer change it.
    EXPECT_EQ(result.load(), 0) << source->GetErrorText();
}

} // namespace
