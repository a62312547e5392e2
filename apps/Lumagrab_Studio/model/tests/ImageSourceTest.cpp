// The image source base, its status texts, and the listener/broadcaster pair.
#include "model/ImageSource.h"
#include "model/Broadcaster.h"
#include "tools/ToolsException.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Answers zero and false from its overrides, so what the tests see comes from the base class. The
// using-declaration makes SetState callable from a test, which can then put the source in a state
// without any acquisition.
class TestSource : public ImageSource {
public:
    TestSource()
        : ImageSource(kSourceFrameGrabber | kSourceIndustrialCamera)
    {
    }
    int GetWidth() override { return 0; }
    int GetHeight() override { return 0; }
    bool IsActive() override { return false; }
    bool SetActive() override { return false; }
    bool SetIdle() override { return false; }
    using ImageSource::SetState;
};

// Records every call as "<name>:<kind>[:value]".
class RecordingListener : public Listener {
public:
    // The vector is held by reference and must outlive the listener. Several listeners can share
    // one vector, and its order is then the order of calls across all of them.
    RecordingListener(std::string name, std::vector<std::string>& calls)
        : m_name(std::move(name))
        , m_calls(calls)
    {
    }
    void OnChanged(Broadcaster*) override { m_calls.push_back(m_name + ":changed"); }
    void OnValue(Broadcaster*, int value) override
    {
        m_calls.push_back(m_name + ":value:" + std::to_string(value));
    }

private:
    std::string m_name;
    std::vector<std::string>& m_calls;
};

// Takes itself out of the broadcaster when told.
class LeavingListener : public Listener {
public:
    explicit LeavingListener(int& calls)
        : m_calls(calls)
    {
    }
    void OnChanged(Broadcaster* broadcaster) override
    {
        ++m_calls;
        // Changes the listener list while the broadcaster is still inside its NotifyAll loop over
        // it. This is the case ListenerMayLeaveWhileTold checks.
        broadcaster->RemoveListener(this);
    }

private:
    int& m_calls;
};

TEST(ImageSource, NewSourceIsClosedWithoutTexts)
{
    TestSource source;
    EXPECT_EQ(source.GetState(), kStateClosed);
    // 3 is the two kind flags from the TestSource constructor joined by OR, so the base keeps the
    // kind as a bit mask.
    EXPECT_EQ(source.GetKind(), 3);
    EXPECT_EQ(source.GetErrorText(), "");
    EXPECT_EQ(source.GetStatusText(true), "");
    EXPECT_EQ(source.GetStatusText(false), "");
    EXPECT_EQ(source.GetShellWord(), 0u);
    EXPECT_TRUE(source.GetNotify());
    EXPECT_TRUE(source.Close());
    EXPECT_NE(source.GetLock(), nullptr);
}

TEST(ImageSource, StatusTextsByState)
{
    // One row gives a state as a plain number, the text for GetStatusText(false) and the text for
    // GetStatusText(true). The two differ: state 4 has only an overlay text, state 8 only a status
    // text.
    struct Case {
        int32_t state;
        const char* overlay;
        const char* status;
    };
    const Case cases[] = {
        { 0, "", "" },
        { 1, "", "" },
        { 2, "NO SIGNAL", "ACQUISITION FAILURE" },
        { 3, "NO SIGNAL", "ACQUISITION FAILURE" },
        { 4, "Grabber resources unavailable", "" },
        { 5, "", "" },
        { 6, "", "" },
        { 7, "", "" },
        { 8, "", "File size limit reached" },
        { 9, "", "" },
    };
    TestSource source;
    for (const Case& c : cases) {
        // One source runs through all the states, so a text left over from the state before would
        // show. After state 3, state 4 must drop "ACQUISITION FAILURE" again.
        source.SetState(c.state);
        EXPECT_EQ(source.GetStatusText(false), c.overlay) << "state " << c.state;
        EXPECT_EQ(source.GetStatusText(true), c.status) << "state " << c.state;
    }
}

TEST(ImageSource, NotificationsFollowTheFlag)
{
    std::vector<std::string> calls;
    RecordingListener a("a", calls);
    TestSource source;
    source.GetListeners().AddListener(&a);
    source.NotifyIfEnabled();
    // The flag starts out true, so the first call has already recorded "a:changed". The second
    // must add nothing, which leaves exactly one entry.
    source.SetNotify(false);
    source.NotifyIfEnabled();
    EXPECT_EQ(calls, (std::vector<std::string> { "a:changed" }));
}

TEST(ImageSource, LockIsReentrant)
{
    TestSource source;
    // A critical section counts entries by its owning thread, so the getter can enter again while
    // the test holds it. With a lock that is not recursive, this test would hang instead of
    // failing.
    EnterCriticalSection(source.GetLock());
    EXPECT_EQ(source.GetErrorText(), ""); // takes the lock again on the same thread
    LeaveCriticalSection(source.GetLock());
}

TEST(Broadcaster, KeepsEachListenerOnceInInsertionOrder)
{
    std::vector<std::string> calls;
    // Declared before the broadcaster and so destroyed after it: the addresses passed to
    // AddListener stay valid as long as the broadcaster lives.
    RecordingListener a("a", calls), b("b", calls), c("c", calls);
    Broadcaster broadcaster;
    broadcaster.AddListener(&b);
    broadcaster.AddListener(&a);
    // The repeated add is ignored and does not move b to the end. The list is b, a here, then b,
    // a, c, and b, a again once c is removed.
    broadcaster.AddListener(&b);
    broadcaster.AddListener(&c);
    broadcaster.RemoveListener(&c);
    broadcaster.RemoveListener(&c); // absent: nothing changes
    EXPECT_EQ(broadcaster.GetCount(), 2);

    broadcaster.Broadcast(1);
    broadcaster.NotifyAll();
    EXPECT_EQ(calls, (std::vector<std::string> { "b:value:1", "a:value:1", "b:changed", "a:changed" }));
}

TEST(Broadcaster, DefaultOnValueDoesNothing)
{
    int calls = 0;
    LeavingListener leaving(calls);
    Broadcaster broadcaster;
    broadcaster.AddListener(&leaving);
    // LeavingListener overrides only OnChanged, so this value reaches the default OnValue of
    // Listener. A count above 0 would mean that Broadcast had also called OnChanged.
    broadcaster.Broadcast(7);
    EXPECT_EQ(calls, 0);
}

TEST(Broadcaster, ListenerMayLeaveWhileTold)
{
    int calls = 0;
    std::vector<std::string> recorded;
    LeavingListener leaving(calls);
    RecordingListener after("after", recorded);
    Broadcaster broadcaster;
    broadcaster.AddListener(&leaving);
    broadcaster.AddListener(&after);
    broadcaster.NotifyAll();
    // The length is read again before each call: the listener that moved into the
    // freed slot is skipped this time, never read past the end.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(broadcaster.GetCount(), 1);
    // Only the second listener is left, now in the first slot. The single recorded entry comes
    // from this round and shows that the first round skipped it.
    broadcaster.NotifyAll();
    EXPECT_EQ(recorded, (std::vector<std::string> { "after:changed" }));
}

TEST(ToolsException, MessageWithContext)
{
    Corvane::LumagrabStudio::Tools::Exception plain("NullParentWindow exception", 3);
    EXPECT_STREQ(plain.What(), "NullParentWindow exception");
    EXPECT_EQ(plain.GetCode(), 3);
    Corvane::LumagrabStudio::Tools::Exception withContext("NullParentWindow exception", "Create", 0);
    EXPECT_STREQ(withContext.What(), "NullParentWindow exception in Create");
    Corvane::LumagrabStudio::Tools::Exception copy(withContext);
    // Compares characters, not pointers, so it holds whether or not the copy shares its buffer
    // with the original.
    EXPECT_STREQ(copy.What(), withContext.What());
}

} // namespace
