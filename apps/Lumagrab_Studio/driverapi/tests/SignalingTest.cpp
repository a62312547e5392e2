// Callbacks registered on objects and the signals dispatched to them.
#include "FakeDriver.h"

#include "driverapi/Errors.h"
#include "driverapi/Signaling.h"
#include "driverapi/Surface.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

using namespace Corvane::Lumagrab;
using DriverApiTests::FakeDriver;

// Records the signals it receives; counts its own deletion.
class RecordingCallback : public Callback {
public:
    // Either pointer is borrowed, so the vector and the counter must outlive the callback. The
    // fixture's members do, because a test's local objects are destroyed before the fixture is.
    RecordingCallback(std::vector<int32_t>* seen, int* deaths)
        : m_seen(seen)
        , m_deaths(deaths)
    {
    }
    ~RecordingCallback() override
    {
        // A null counter means the test doesn't care about deletions.
        if (m_deaths)
            ++*m_deaths;
    }
    void OnSignal(LumagrabObjectWithSignaling&, SignalInfo& info) override
    {
        // The signal goes to a vector outside the callback, so a test can still read it after the
        // object has deleted the callback.
        m_seen->push_back(info.signal);
        // One entry is added per signal, null included, so index i here belongs to the i-th signal
        // received.
        surfaces.push_back(info.surface);
    }
    std::vector<Surface*> surfaces;

private:
    std::vector<int32_t>* m_seen;
    int* m_deaths;
};

// A signalling object whose surfaces are wrappers of the fake driver's surfaces.
class SurfaceSource : public LumagrabObjectWithSignaling {
public:
    // Each call makes a new wrapper, even for a handle seen before, and this object owns it.
    // Holding the wrappers by unique_ptr keeps the returned pointers valid when the vector grows,
    // so a callback may store them for as long as the object lives.
    Surface* GetSurfaceByHandle(uint32_t handle) override
    {
        ++lookups;
        surfaces.push_back(std::make_unique<Surface>(handle));
        return surfaces.back().get();
    }
    int lookups = 0;
    std::vector<std::unique_ptr<Surface>> surfaces;
};

class DriverApiSignaling : public ::testing::Test {
protected:
    // Scripts the driver's text for -9, which the first test expects to find at the end of the
    // exception's message.
    DriverApiSignaling() { fake.errorTexts[-9] = "Index past the end"; }

    // Delivers a record the way the driver library does: through the function
    // and context that were registered.
    void Deliver(int32_t signal, uint32_t info = 0)
    {
        // A failed ASSERT leaves only this helper, not the calling test, but it keeps the null
        // function from being called.
        ASSERT_NE(fake.registeredFunction, nullptr);
        // The context is the one given at registration, which is how the trampoline finds its way
        // back to the object.
        LuSignalInfo record { fake.registeredContext, signal, info, 0 };
        fake.registeredFunction(&record);
    }

    FakeDriver fake;
    std::vector<int32_t> seen;
    int deaths = 0;
};

// The callback is handed over by unique_ptr, so a refused one is still deleted: deaths is 1
// although the object holds nothing. The range check comes before any driver call, hence zero
// register calls.
TEST_F(DriverApiSignaling, ANegativeSignalRaisesMinus9AndKeepsNothing)
{
    LumagrabObjectWithSignaling object;
    try {
        object.RegisterCallback(std::make_unique<RecordingCallback>(&seen, &deaths), -1);
        FAIL();
    } catch (const Exception& error) {
        EXPECT_EQ(error.GetCode(), -9);
        EXPECT_STREQ(error.What(), "Register Callback Error: Index past the end");
    }
    EXPECT_EQ(object.GetCallbackCount(), 0);
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(fake.registerCalls, 0);
}

TEST_F(DriverApiSignaling, ANullTargetOrCallbackRaisesMinus4)
{
    LumagrabObjectWithSignaling object;
    struct Target {
        void Handle(LumagrabObjectWithSignaling&, SignalInfo&) { }
    } target;
    // Attempt 0 has a null target, 1 a null member function and 2 an empty unique_ptr. All three
    // must end in the same code and text, and none may leave an entry behind.
    for (auto attempt : { 0, 1, 2 }) {
        SCOPED_TRACE(attempt);
        try {
            if (attempt == 0)
                object.RegisterCallback<Target>(nullptr, &Target::Handle, 1);
            else if (attempt == 1)
                object.RegisterCallback<Target>(&target, nullptr, 1);
            else
                object.RegisterCallback(std::unique_ptr<Callback>(), 1);
            FAIL();
        } catch (const Exception& error) {
            EXPECT_EQ(error.GetCode(), -4);
            EXPECT_STREQ(error.What(), "Invalid callback object or function");
        }
    }
    EXPECT_EQ(object.GetCallbackCount(), 0);
}

// Three callbacks are made. The second replaces the first under signal 1, so deaths is 1 and the
// count stays 1. The one for signal 12 adds a second entry, and both remaining callbacks die with
// the object, giving 3.
TEST_F(DriverApiSignaling, RegisteringAgainDeletesTheOldCallbackAndTheDriverIsToldOnce)
{
    {
        LumagrabObjectWithSignaling object;
        object.RegisterCallback(std::make_unique<RecordingCallback>(&seen, &deaths), 1);
        object.RegisterCallback(std::make_unique<RecordingCallback>(&seen, &deaths), 1);
        EXPECT_EQ(deaths, 1);
        EXPECT_EQ(object.GetCallbackCount(), 1);
        object.RegisterCallback(std::make_unique<RecordingCallback>(&seen, &deaths), 12);
        // The driver registration is per object, not per signal: later callbacks reuse the first
        // one's function and context.
        EXPECT_EQ(fake.registerCalls, 1);
        EXPECT_EQ(fake.registeredContext, &object);
        EXPECT_TRUE(object.IsRegistered());
    }
    // The object's destruction deletes the callbacks it still holds.
    EXPECT_EQ(deaths, 3);
}

// The callback is stored even though the driver's refusal throws, so a caller that catches the
// exception still has it under signal 1. The object stays unregistered, which makes the next
// RegisterCallback, here for signal 7, ask the driver a second time.
TEST_F(DriverApiSignaling, ARefusedRegistrationKeepsTheCallbackAndTriesAgainNextTime)
{
    LumagrabObjectWithSignaling object;
    fake.registerStatus = -9;
    EXPECT_THROW(object.RegisterCallback(std::make_unique<RecordingCallback>(&seen, &deaths), 1), Exception);
    EXPECT_FALSE(object.IsRegistered());
    EXPECT_NE(object.GetCallback(1), nullptr);
    fake.registerStatus = 0;
    object.RegisterCallback(std::make_unique<RecordingCallback>(&seen, &deaths), 7);
    EXPECT_EQ(fake.registerCalls, 2);
    EXPECT_TRUE(object.IsRegistered());
}

// Of 7, 12, 0, -3 and 11, signal 12 goes to its own callback, and 7 and 11 fall back to the one
// under 0. Signals 0 and -3 reach neither, so the fallback does not see a signal numbered 0
// itself.
TEST_F(DriverApiSignaling, SignalZerosCallbackTakesSignalsWithoutOneOfTheirOwn)
{
    LumagrabObjectWithSignaling object;
    std::vector<int32_t> fallback;
    object.RegisterCallback(std::make_unique<RecordingCallback>(&fallback, nullptr), 0);
    object.RegisterCallback(std::make_unique<RecordingCallback>(&seen, nullptr), 12);
    for (int32_t signal : { 7, 12, 0, -3, 11 })
        Deliver(signal);
    EXPECT_EQ(fallback, (std::vector<int32_t> { 7, 11 }));
    EXPECT_EQ(seen, (std::vector<int32_t> { 12 }));
}

TEST_F(DriverApiSignaling, OnlySignalsOneAndTwoCarryASurface)
{
    SurfaceSource object;
    auto callback = std::make_unique<RecordingCallback>(&seen, nullptr);
    // The raw pointer is taken before the move and stays valid because the object keeps the
    // callback until it is destroyed or replaced.
    RecordingCallback* recorder = callback.get();
    object.RegisterCallback(std::move(callback), 0);
    Deliver(1, 0x40000003);
    Deliver(2, 0x40000004);
    Deliver(12, 0x40000005);
    Deliver(7, 0x40000006);
    // Signals 12 and 7 also carry a nonzero info word, yet it is not looked up as a surface
    // handle: two lookups for four signals.
    EXPECT_EQ(object.lookups, 2);
    ASSERT_EQ(recorder->surfaces.size(), 4u);
    EXPECT_EQ(recorder->surfaces[0]->GetHandle(), 0x40000003u);
    EXPECT_EQ(recorder->surfaces[1]->GetHandle(), 0x40000004u);
    EXPECT_EQ(recorder->surfaces[2], nullptr);
    EXPECT_EQ(recorder->surfaces[3], nullptr);
}

TEST_F(DriverApiSignaling, AnObjectWithoutSurfacesDropsSignalOneBeforeAnyCallback)
{
    LumagrabObjectWithSignaling object;
    object.RegisterCallback(std::make_unique<RecordingCallback>(&seen, nullptr), 0);
    Deliver(1, 0x40000003); // −2 inside the dispatch: dropped, not raised into the driver
    Deliver(7);
    EXPECT_EQ(seen, (std::vector<int32_t> { 7 }));
}

// The handler throws a standard exception on 7, a driver Exception on 11 and a plain int on 10, so
// dispatch has to stop every type. Anything that escaped would leave Deliver and end the test
// early. Four calls show that signal 12 still arrived.
TEST_F(DriverApiSignaling, AThrowingHandlerDoesNotStopLaterSignals)
{
    struct Throwing : Callback {
        void OnSignal(LumagrabObjectWithSignaling&, SignalInfo& info) override
        {
            ++calls;
            if (info.signal == 7)
                throw std::runtime_error("handler failed");
            if (info.signal == 11)
                throw Exception(-5, "driver failed");
            if (info.signal == 10)
                throw 42;
        }
        int calls = 0;
    };
    LumagrabObjectWithSignaling object;
    auto callback = std::make_unique<Throwing>();
    Throwing* throwing = callback.get();
    object.RegisterCallback(std::move(callback), 0);
    for (int32_t signal : { 7, 11, 10, 12 })
        Deliver(signal);
    EXPECT_EQ(throwing->calls, 4);
}

// The trampoline is called directly because Deliver would fill in the registered context. Both a
// record with a null context and a null record must return quietly, even though a catch-all
// callback is registered.
TEST_F(DriverApiSignaling, ARecordWithoutContextReachesNoObject)
{
    LumagrabObjectWithSignaling object;
    object.RegisterCallback(std::make_unique<RecordingCallback>(&seen, nullptr), 0);
    LuSignalInfo record { nullptr, 7, 0, 0 };
    Internal::CallbackTrampoline(&record);
    Internal::CallbackTrampoline(nullptr);
    EXPECT_TRUE(seen.empty());
}

} // namespace
