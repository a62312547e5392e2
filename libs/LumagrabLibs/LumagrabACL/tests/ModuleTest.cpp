// The module: the driver is opened by the first class-object request and closed when
// the module can unload.
#include "AclHost.h"

using acltest::AclHost;
using acltest::Create;

namespace {

// Totals of the four driver entries, compared as one value so that a test also pins the calls that
// must not have happened: { 1, 0, 0, 0 } means one open and no start, stop or close.
struct DriverCalls {
    uint32_t open, start, stop, close;
    bool operator==(const DriverCalls&) const = default;
};

DriverCalls Calls()
{
    return { LuTestCallCount("LuOpenDriver"), LuTestCallCount("LuStartAcq"), LuTestCallCount("LuStopAcq"),
        LuTestCallCount("LuCloseDriver") };
}

// Lets the test library print a mismatch by name. It has to stand in the namespace of DriverCalls
// to be found by argument-dependent lookup.
std::ostream& operator<<(std::ostream& out, const DriverCalls& calls)
{
    return out << "open " << calls.open << ", start " << calls.start << ", stop " << calls.stop << ", close "
               << calls.close;
}

} // namespace

TEST_F(AclHost, ARefusedOpenMakesNoObject)
{
    ASSERT_EQ(0, LuTestRefuseOpen(-5));
    // Starts non-null on purpose: the null check below then proves that the failing Create cleared
    // the pointer. Starting from null, it would pass even if nothing had been written.
    IUnknown* object = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(E_FAIL, Create(u"Lumagrab.EventMonitor", &object));
    EXPECT_EQ(nullptr, object);
    EXPECT_EQ((DriverCalls { 1, 0, 0, 0 }), Calls())
        << "acquisition is not started on a driver that did not open";
    // The next request tries again.
    ASSERT_EQ(0, LuTestRefuseOpen(0));
    ASSERT_EQ(S_OK, Create(u"Lumagrab.EventMonitor", &object));
    // The counts add up over the test. The refused open is still in them, so the retry reads open
    // 2 but start 1.
    EXPECT_EQ((DriverCalls { 2, 1, 0, 0 }), Calls());
    object->Release();
}

TEST_F(AclHost, OpensOnceClosesWhenIdleAndOpensAgain)
{
    IUnknown* first = nullptr;
    IUnknown* second = nullptr;
    ASSERT_EQ(S_OK, Create(u"Lumagrab.EventMonitor", &first));
    ASSERT_EQ(S_OK, Create(u"Lumagrab.EventMonitor", &second));
    // The second request finds the driver already open, so two objects still show one open and one
    // start.
    EXPECT_EQ((DriverCalls { 1, 1, 0, 0 }), Calls());

    // A live object keeps the module and the driver.
    first->Release();
    // Unloading is only tried when COM is asked for it. Here the second object is still alive, so
    // the request must change nothing.
    CoFreeUnusedLibraries();
    EXPECT_EQ(1u, com::LoadedServerCount());
    EXPECT_EQ((DriverCalls { 1, 1, 0, 0 }), Calls());

    second->Release();
    CoFreeUnusedLibraries();
    EXPECT_EQ(0u, com::LoadedServerCount());
    EXPECT_EQ((DriverCalls { 1, 1, 1, 1 }), Calls()) << "stopped, then closed";

    // The module was unloaded above, so this request loads it afresh and goes through open and
    // start again: { 1, 1, 1, 1 } becomes { 2, 2, 1, 1 }.
    ASSERT_EQ(S_OK, Create(u"Lumagrab.EventMonitor", &first));
    EXPECT_EQ((DriverCalls { 2, 2, 1, 1 }), Calls());
    first->Release();
}

TEST_F(AclHost, AHeldClassObjectOrServerLockKeepsTheDriver)
{
    IClassFactory* factory = nullptr;
    ASSERT_EQ(S_OK,
        CoGetClassObject(acltest::ClassOf(u"Lumagrab.EventMonitor"), CLSCTX_INPROC_SERVER, nullptr,
            IID_IClassFactory, reinterpret_cast<void**>(&factory)));
    // No object has been made from the factory, so the class object alone must keep the module
    // loaded.
    CoFreeUnusedLibraries();
    EXPECT_EQ(1u, com::LoadedServerCount());
    // The lock is taken before the factory is released, so that at no moment is the module without
    // a holder. After the release the lock is the only one left.
    EXPECT_EQ(S_OK, factory->LockServer(TRUE));
    factory->Release();
    CoFreeUnusedLibraries();
    EXPECT_EQ(0u, LuTestCallCount("LuCloseDriver"));
    // The lock outlives the class object that took it. That pointer is gone, so another class
    // object is fetched to undo the lock.
    ASSERT_EQ(S_OK,
        CoGetClassObject(acltest::ClassOf(u"Lumagrab.EventMonitor"), CLSCTX_INPROC_SERVER, nullptr,
            IID_IClassFactory, reinterpret_cast<void**>(&factory)));
    EXPECT_EQ(S_OK, factory->LockServer(FALSE));
    factory->Release();
    CoFreeUnusedLibraries();
    EXPECT_EQ(1u, LuTestCallCount("LuCloseDriver"));
}

TEST_F(AclHost, TheEventMonitorAnswersItsInterfaceOnly)
{
    IUnknown* monitor = nullptr;
    ASSERT_EQ(S_OK, Create(u"Lumagrab.EventMonitor", &monitor));
    IEventMonitor* events = nullptr;
    ASSERT_EQ(S_OK, monitor->QueryInterface(IID_IEventMonitor, reinterpret_cast<void**>(&events)));
    EXPECT_EQ(S_OK, events->Stop()) << "a monitor that never started stops";
    EXPECT_EQ(S_OK, events->Stop());
    events->Release();
    void* other = nullptr;
    // Both queries are expected to fail, so there is nothing in the pointer to release.
    EXPECT_EQ(E_NOINTERFACE, monitor->QueryInterface(IID_IDispatch, &other));
    EXPECT_EQ(E_NOINTERFACE, monitor->QueryInterface(IID_IEventMonitorSink, &other));
    monitor->Release();
}
