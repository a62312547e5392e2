// The service control manager with a test service of its own (TestService): the database's
// refusals, a service's road from start to stop, controls, deletion while it runs, a kill,
// and starts and stops that race.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <testsupport/ChildProcess.h>
#include <testsupport/ProcessRoot.h>
#include <testsupport/ServiceGuard.h>
#include <testsupport/TempFolder.h>
#include <win32/Errors.h>
#include <win32/RegistryStore.h>
#include <win32/Services.h>

namespace {

const char kName[] = "Test Service";
// Ends in the same text as kName; the two must change together.
const std::string kKey = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Test Service";

// A handle closed at the end of the scope.
class Sc {
public:
    explicit Sc(SC_HANDLE handle = nullptr)
        : handle_(handle)
    {
    }
    // A failed open or creation is held as nullptr and closes nothing, which also leaves its last
    // error as it was.
    ~Sc()
    {
        if (handle_)
            CloseServiceHandle(handle_);
    }
    // Two owners would close the same handle twice.
    Sc(const Sc&) = delete;
    Sc& operator=(const Sc&) = delete;
    SC_HANDLE Get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    SC_HANDLE handle_;
};

class ServiceTest : public ::testing::Test {
protected:
    // Members are destroyed in reverse order: first the manager's handle closes, then the guard
    // goes, then the root. So the guard still has the root while it clears up a service.
    testsupport::ProcessRoot root;
    testsupport::ServiceGuard guard { kName };
    Sc manager { OpenSCManagerA(nullptr, SERVICES_ACTIVE_DATABASEA, SC_MANAGER_ALL_ACCESS) };

    // Registers the test program under kName and returns a raw handle for the caller to wrap in
    // Sc, or nullptr. The arguments choose how the program behaves, such as "run", "fail" or
    // "pending".
    SC_HANDLE Install(const std::string& arguments, DWORD start = SERVICE_AUTO_START)
    {
        // The program's path is quoted so that a space in it cannot split it; the arguments follow
        // as they are.
        const std::string path = "\"" TEST_SERVICE "\" " + arguments;
        // kName is also the display name, which the case of a display name in use depends on.
        return CreateServiceA(manager.Get(), kName, kName, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
            start, SERVICE_ERROR_NORMAL, path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    static SERVICE_STATUS_PROCESS Status(SC_HANDLE service)
    {
        // Zeroed, so a failed query gives defined values. The check below is an EXPECT because
        // ASSERT can only be used in functions returning void.
        SERVICE_STATUS_PROCESS status {};
        DWORD needed = 0;
        EXPECT_TRUE(QueryServiceStatusEx(
            service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), sizeof status, &needed));
        return status;
    }
};

TEST_F(ServiceTest, TheDatabaseRefusesWhatWindowsRefuses)
{
    ASSERT_TRUE(manager);
    Sc service(Install("run"));
    ASSERT_TRUE(service);
    Sc connectOnly(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    // Opened in lower case: service names compare without case. The handle may only query, so the
    // cases without a right use it.
    Sc queryOnly(OpenServiceA(manager.Get(), "test service", SERVICE_QUERY_STATUS));
    ASSERT_TRUE(queryOnly);
    // Reports only whether a service was made and closes its handle at once. After a refusal Sc
    // holds nullptr and calls nothing, so the last error reaches the loop untouched.
    auto create = [&](SC_HANDLE scm, const char* name, const char* display, const char* path, DWORD type,
                      DWORD start) {
        Sc made(CreateServiceA(scm, name, display, SERVICE_ALL_ACCESS, type, start, SERVICE_ERROR_NORMAL,
            path, nullptr, nullptr, nullptr, nullptr, nullptr));
        return made.Get() != nullptr;
    };
    SERVICE_STATUS status;
    struct Case {
        const char* what;
        // A std::function rather than a function pointer, as the cases capture the handles above.
        std::function<bool()> call;
        DWORD error;
    } cases[] = {
        { "another database",
            [&] { return OpenSCManagerA(nullptr, "ServicesFailed", SC_MANAGER_ALL_ACCESS) != nullptr; },
            ERROR_DATABASE_DOES_NOT_EXIST },
        { "installed twice",
            [&] { return create(manager.Get(), "TEST SERVICE", "Other", "/bin/true", 0x10, 2); },
            ERROR_SERVICE_EXISTS },
        { "a display name in use",
            [&] { return create(manager.Get(), "Other", kName, "/bin/true", 0x10, 2); },
            ERROR_DUPLICATE_SERVICE_NAME },
        { "a name with a slash", [&] { return create(manager.Get(), "a/b", nullptr, "/bin/true", 0x10, 2); },
            ERROR_INVALID_NAME },
        { "no program", [&] { return create(manager.Get(), "Other", nullptr, "", 0x10, 2); },
            ERROR_INVALID_PARAMETER },
        { "a boot start", [&] { return create(manager.Get(), "Other", nullptr, "/bin/true", 0x10, 0); },
            ERROR_INVALID_PARAMETER },
        { "a driver", [&] { return create(manager.Get(), "Other", nullptr, "/bin/true", 0x1, 3); },
            ERROR_NOT_SUPPORTED },
        { "without the right to create",
            [&] { return create(connectOnly.Get(), "Other", nullptr, "/bin/true", 0x10, 2); },
            ERROR_ACCESS_DENIED },
        { "opening an absent service",
            [&] { return OpenServiceA(manager.Get(), "Absent", SERVICE_ALL_ACCESS) != nullptr; },
            ERROR_SERVICE_DOES_NOT_EXIST },
        { "controlling a service that does not run",
            [&] { return ControlService(service.Get(), SERVICE_CONTROL_STOP, &status) == TRUE; },
            ERROR_SERVICE_NOT_ACTIVE },
        { "shutdown through ControlService",
            [&] { return ControlService(service.Get(), SERVICE_CONTROL_SHUTDOWN, &status) == TRUE; },
            ERROR_INVALID_PARAMETER },
        { "a control beyond 255", [&] { return ControlService(service.Get(), 256, &status) == TRUE; },
            ERROR_INVALID_PARAMETER },
        { "starting without the right", [&] { return StartServiceA(queryOnly.Get(), 0, nullptr) == TRUE; },
            ERROR_ACCESS_DENIED },
        { "stopping without the right",
            [&] { return ControlService(queryOnly.Get(), SERVICE_CONTROL_STOP, &status) == TRUE; },
            ERROR_ACCESS_DENIED },
        { "deleting without the right", [&] { return DeleteService(queryOnly.Get()) == TRUE; },
            ERROR_ACCESS_DENIED },
        { "a manager handle as a service",
            [&] { return DeleteService(reinterpret_cast<SC_HANDLE>(manager.Get())) == TRUE; },
            ERROR_INVALID_HANDLE },
        { "a dispatcher without a table", [&] { return StartServiceCtrlDispatcherA(nullptr) == TRUE; },
            ERROR_INVALID_PARAMETER },
        { "a handler outside a service",
            [&] { return RegisterServiceCtrlHandlerA(kName, [](DWORD) {}) != nullptr; },
            ERROR_SERVICE_NOT_IN_EXE },
        { "a status for no handler",
            [&] {
                // A live handle of the wrong kind: it has to be recognised as no status handle,
                // not merely as an unknown value.
                return SetServiceStatus(reinterpret_cast<SERVICE_STATUS_HANDLE>(manager.Get()), &status)
                    == TRUE;
            },
            ERROR_INVALID_HANDLE },
    };
    // All cases run against the one installed service. None may start or delete it, since the
    // checks below expect it never started and still present.
    for (const auto& c : cases) {
        EXPECT_FALSE(c.call()) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }

    // Never started: STOPPED, and Windows' code for it.
    const SERVICE_STATUS_PROCESS never = Status(queryOnly.Get());
    EXPECT_EQ(never.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_EQ(never.dwWin32ExitCode, static_cast<DWORD>(ERROR_SERVICE_NEVER_STARTED));
    EXPECT_EQ(never.dwProcessId, 0u);
    DWORD needed = 0;
    BYTE small[8];
    // 8 bytes are too few, yet needed still receives the full size, so a caller can ask first and
    // allocate then.
    EXPECT_FALSE(QueryServiceStatusEx(queryOnly.Get(), SC_STATUS_PROCESS_INFO, small, sizeof small, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(needed, sizeof(SERVICE_STATUS_PROCESS));
    // The buffer is still too small, so this code shows that the level is judged before the size.
    EXPECT_FALSE(QueryServiceStatusEx(queryOnly.Get(), 1, small, sizeof small, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_LEVEL));

    // The database as the registry holds it.
    auto& store = win32::RegistryStore::Instance();
    win32::RegistryValue value;
    ASSERT_EQ(store.GetValue(kKey, "ImagePath", value), ERROR_SUCCESS);
    // The command line is stored as given, with its quotes.
    EXPECT_EQ(value.Text(), "\"" TEST_SERVICE "\" run");
    ASSERT_EQ(store.GetValue(kKey, "ObjectName", value), ERROR_SUCCESS);
    // Install passed no account, and this is the default written in its place.
    EXPECT_EQ(value.Text(), "LocalSystem");

    SC_HANDLE stale = queryOnly.Get();
    // Asking for no rights at all still opens the service. Closing that handle leaves the others
    // usable, as the deletion next shows.
    EXPECT_TRUE(CloseServiceHandle(OpenServiceA(manager.Get(), kName, 0)));
    // Nothing is running, so the key goes at once even though handles to the service are still
    // open.
    EXPECT_TRUE(DeleteService(service.Get()));
    EXPECT_FALSE(store.KeyExists(kKey));
    // The open handle still knows its service: the answer is that it is marked for deletion, not
    // that it does not exist.
    EXPECT_FALSE(DeleteService(service.Get()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE));
    (void)stale;
}

TEST_F(ServiceTest, StartRefusesProgramsThatCannotBecomeTheService)
{
    // Creation accepts all four; it is the start that finds out the program or the start type will
    // not do.
    struct Case {
        const char* what;
        const char* path;
        DWORD start;
        DWORD error;
    } cases[] = {
        { "a relative program", "test-service run", SERVICE_AUTO_START, ERROR_PATH_NOT_FOUND },
        { "a missing program", "\"/nonexistent/service\" run", SERVICE_AUTO_START, ERROR_FILE_NOT_FOUND },
        { "a disabled service", "\"" TEST_SERVICE "\" run", SERVICE_DISABLED, ERROR_SERVICE_DISABLED },
        { "a program that ends without the dispatcher", "/bin/true", SERVICE_AUTO_START,
            ERROR_SERVICE_REQUEST_TIMEOUT },
    };
    for (const auto& c : cases) {
        Sc service(
            CreateServiceA(manager.Get(), kName, nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                c.start, SERVICE_ERROR_NORMAL, c.path, nullptr, nullptr, nullptr, nullptr, nullptr));
        ASSERT_TRUE(service) << c.what;
        // A start waits for the program to reach the dispatcher. /bin/true ends without doing so,
        // and the start fails with the timeout code.
        EXPECT_FALSE(StartServiceA(service.Get(), 0, nullptr)) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
        // Every row uses the same name, so without this the next creation would be refused as a
        // duplicate.
        EXPECT_TRUE(DeleteService(service.Get())) << c.what;
    }
}

TEST_F(ServiceTest, AManagerNeedsAStoreItCanWrite)
{
    testsupport::TempFolder folder;
    const std::string file = folder.Path() + "/root";
    // The temporary stream closes at the end of the statement, so the file is there before the
    // root is moved. A plain file in place of the folder also stops a superuser, whom permission
    // bits would not.
    std::ofstream(file) << "not a folder";
    win32::RegistryStore::Instance().SetRoot(file);
    EXPECT_EQ(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // The store is one object for the whole process. It is put back before the temporary folder
    // goes and before the fixture clears up.
    win32::RegistryStore::Instance().SetRoot(root.Path());
}

TEST(ServiceDispatcherTest, RefusesAProcessNobodyStarted)
{
    testsupport::ScopedEnv noName("LUMAGRAB_SERVICE_NAME", nullptr);
    // Started directly, not through StartServiceA, so there is no manager waiting for its
    // dispatcher.
    testsupport::ChildProcess service(TEST_SERVICE, { "run" });
    // 1063 is ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, the code for a dispatcher called in a
    // process that was not started as a service.
    EXPECT_EQ(service.ReadAll(), std::vector<std::string> { "dispatcher 1063" });
    EXPECT_EQ(WEXITSTATUS(service.Wait()), 1);
}

// The abstract name a process listens on, read from /proc: the socket among its
// descriptors that /proc/net/unix shows with a name.
std::string ListeningName(DWORD pid)
{
    // Inode numbers tie the two halves together: the descriptors give those of the process's
    // sockets, the table gives the name for each inode.
    std::vector<std::string> inodes;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    // If the folder cannot be read, the list stays empty and so does the result.
    if (DIR* dir = ::opendir(fds.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            // readlink writes no terminator; the zeros and the one byte held back supply it.
            char target[64] = {};
            // A socket's link reads like "socket:[12345]". Skipping 8 characters and taking 14 - 9
            // = 5 leaves "12345". Entries that are no links, such as "." and "..", fail here and
            // are passed over.
            if (::readlink((fds + "/" + entry->d_name).c_str(), target, sizeof target - 1) > 0
                && std::string(target).rfind("socket:[", 0) == 0)
                inodes.push_back(std::string(target + 8, std::strlen(target) - 9));
        }
        ::closedir(dir);
    }
    std::ifstream table("/proc/net/unix");
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string skip, inode, path;
        // Six columns come before the inode, and the path is last. A socket without a name leaves
        // path empty, and the heading line matches no inode.
        fields >> skip >> skip >> skip >> skip >> skip >> skip >> inode >> path;
        for (const auto& mine : inodes)
            if (inode == mine && path.rfind("@lumagrab-svc-", 0) == 0)
                return path.substr(1);
    }
    // Empty means that no socket with the expected prefix was found; the caller must check before
    // using it.
    return {};
}

TEST_F(ServiceTest, RunsInAProcessOfItsOwnAndServesControls)
{
    // The command line reads run "two words" a\"b. Quotes keep a space inside one argument and a
    // backslash makes a quote literal, so three arguments are due: run, two words and a"b.
    Sc service(Install("run \"two words\" a\\\"b"));
    ASSERT_TRUE(service);
    ASSERT_TRUE(StartServiceA(service.Get(), 0, nullptr));
    // Hands the running process to the guard and gives its id, 0 if there is none.
    const DWORD pid = guard.Watch();
    ASSERT_NE(pid, 0u);
    const SERVICE_STATUS_PROCESS running = Status(service.Get());
    EXPECT_EQ(running.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(running.dwProcessId, pid);
    // Detached: another session, whose leader has already gone (it cannot take a terminal).
    EXPECT_NE(::getsid(static_cast<pid_t>(pid)), ::getsid(0));
    EXPECT_NE(::getsid(static_cast<pid_t>(pid)), static_cast<pid_t>(pid));
    EXPECT_NE(root.DebugText().find("args: [run] [two words] [a\"b]\n"), std::string::npos)
        << root.DebugText();

    EXPECT_FALSE(StartServiceA(service.Get(), 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_ALREADY_RUNNING));

    SERVICE_STATUS status {};
    EXPECT_TRUE(ControlService(service.Get(), SERVICE_CONTROL_INTERROGATE, &status));
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    // 130 lies in the range 128 to 255 that Windows leaves to services for controls of their own.
    EXPECT_TRUE(ControlService(service.Get(), 130, &status));
    EXPECT_FALSE(ControlService(service.Get(), SERVICE_CONTROL_PAUSE, &status));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SERVICE_CONTROL));
    // The refused control still filled in the current state.
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    // The service heard the code of its own, and nothing of the refused pause.
    EXPECT_NE(root.DebugText().find("control 130\n"), std::string::npos);
    // 2 is SERVICE_CONTROL_PAUSE: the refusal came without the service's handler being called.
    EXPECT_EQ(root.DebugText().find("control 2\n"), std::string::npos);

    // Short, long and unknown messages on its socket are dropped, the service unaffected.
    const std::string name = ListeningName(pid);
    ASSERT_FALSE(name.empty());
    // 2, 64 and 12 bytes. The last is built by count, since a literal of zero bytes would be cut
    // at the first one.
    for (const std::string& message :
        { std::string("\x43\x56"), std::string(64, 'x'), std::string(12, '\0') }) {
        // Sequenced packets keep message boundaries, so each send arrives as one message of
        // exactly that length.
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        // The first byte of the path stays 0, which marks an abstract name; the name follows it.
        std::memcpy(address.sun_path + 1, name.data(), name.size());
        // Abstract names have no terminator and their length counts. Passing the whole structure
        // would add the trailing zeros to the name and reach nobody.
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address),
                      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())),
            0);
        ASSERT_EQ(::send(fd, message.data(), message.size(), 0), static_cast<ssize_t>(message.size()));
        char reply[64];
        // 0 means the service closed the connection without an answer; a positive count would be a
        // reply.
        EXPECT_EQ(::recv(fd, reply, sizeof reply, 0), 0) << message.size() << " bytes were answered";
        ::close(fd);
    }
    EXPECT_EQ(Status(service.Get()).dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));

    EXPECT_TRUE(ControlService(service.Get(), SERVICE_CONTROL_STOP, &status));
    // The state is already STOPPED when the call returns, though the process may still be ending.
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    // Comes before the query so that the process is gone when its id is expected to read 0.
    guard.WaitForExit();
    const SERVICE_STATUS_PROCESS stopped = Status(service.Get());
    EXPECT_EQ(stopped.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_EQ(stopped.dwWin32ExitCode, 0u);
    EXPECT_EQ(stopped.dwProcessId, 0u);
    EXPECT_FALSE(ControlService(service.Get(), SERVICE_CONTROL_INTERROGATE, &status));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));
}

TEST_F(ServiceTest, AFailedStartLeavesItsCodesAndAKilledServiceReadsAborted)
{
    Sc failing(Install("fail"));
    ASSERT_TRUE(failing);
    // The start succeeds although the service then fails: it vouches for the program having become
    // the service, not for what follows.
    ASSERT_TRUE(StartServiceA(failing.Get(), 0, nullptr));
    // The result is not checked, since the failing service may have ended already.
    guard.Watch();
    guard.WaitForExit();
    SERVICE_STATUS_PROCESS status = Status(failing.Get());
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    // This code says that the real reason is in the service's own field, where 42 is what the test
    // program reports.
    EXPECT_EQ(status.dwWin32ExitCode, static_cast<DWORD>(ERROR_SERVICE_SPECIFIC_ERROR));
    EXPECT_EQ(status.dwServiceSpecificExitCode, 42u);
    // Frees the name for the second installation.
    ASSERT_TRUE(DeleteService(failing.Get()));

    Sc service(Install("run"));
    ASSERT_TRUE(StartServiceA(service.Get(), 0, nullptr));
    ASSERT_NE(guard.Watch(), 0u);
    // A killed process cannot report STOPPED, so the manager has to notice the death itself. It
    // reads as stopped with the aborted code, not with a clean 0.
    guard.Kill();
    status = Status(service.Get());
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_EQ(status.dwWin32ExitCode, static_cast<DWORD>(ERROR_PROCESS_ABORTED));
    // And it starts again.
    ASSERT_TRUE(StartServiceA(service.Get(), 0, nullptr));
    // The restart has a new process, which the guard must be told of to clear it up.
    EXPECT_NE(guard.Watch(), 0u);
    EXPECT_EQ(Status(service.Get()).dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
}

TEST_F(ServiceTest, APendingServiceAcceptsNoControl)
{
    Sc service(Install("pending"));
    // Returns success while the service is still START_PENDING: starting does not wait for
    // RUNNING.
    ASSERT_TRUE(StartServiceA(service.Get(), 0, nullptr));
    ASSERT_NE(guard.Watch(), 0u);
    SERVICE_STATUS status;
    // One control that only asks, one that stops and one of the service's own: all are refused
    // alike. The casts give the list a single type.
    for (DWORD control : { DWORD(SERVICE_CONTROL_INTERROGATE), DWORD(SERVICE_CONTROL_STOP), DWORD(200) }) {
        EXPECT_FALSE(ControlService(service.Get(), control, &status)) << control;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_CANNOT_ACCEPT_CTRL)) << control;
        // Even a refusal reports the state, so a caller can see why.
        EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_START_PENDING));
    }
    // The guard kills it: STOP is refused.
}

TEST_F(ServiceTest, DeletedWhileRunningItsKeyGoesAtTheStop)
{
    Sc service(Install("run"));
    ASSERT_TRUE(StartServiceA(service.Get(), 0, nullptr));
    ASSERT_NE(guard.Watch(), 0u);
    // With the process alive this only marks the service; the key has to stay until the stop.
    ASSERT_TRUE(DeleteService(service.Get()));
    auto& store = win32::RegistryStore::Instance();
    EXPECT_TRUE(store.KeyExists(kKey));
    EXPECT_FALSE(DeleteService(service.Get()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE));
    // The mark is judged before the running state: otherwise the code would be
    // ERROR_SERVICE_ALREADY_RUNNING.
    EXPECT_FALSE(StartServiceA(service.Get(), 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE));
    Sc again(Install("run"));
    // The name stays taken until the marked service is really gone.
    EXPECT_FALSE(again);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE));
    // Still running, it can be opened and stopped.
    Sc reopened(OpenServiceA(manager.Get(), kName, SERVICE_STOP));
    ASSERT_TRUE(reopened);
    SERVICE_STATUS status;
    EXPECT_TRUE(ControlService(reopened.Get(), SERVICE_CONTROL_STOP, &status));
    // The key is removed in the course of the stop, so its absence is checked only once the
    // process has ended.
    guard.WaitForExit();
    EXPECT_FALSE(store.KeyExists(kKey));
    EXPECT_EQ(OpenServiceA(manager.Get(), kName, SERVICE_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
}

TEST_F(ServiceTest, TwoStartsAtOnceMakeOneService)
{
    Sc service(Install("run"));
    ASSERT_TRUE(service);
    BOOL results[2] = {};
    // The last error belongs to a thread, so each starter saves its own before it ends. Each
    // writes only its own element, and the arrays are read after the joins.
    DWORD errors[2] = {};
    std::vector<std::thread> starters;
    for (int i = 0; i < 2; ++i) {
        // The index is captured by value; by reference both threads would see the loop's changing
        // counter.
        starters.emplace_back([&, i] {
            results[i] = StartServiceA(service.Get(), 0, nullptr);
            errors[i] = GetLastError();
        });
    }
    for (auto& starter : starters)
        starter.join();
    ASSERT_NE(guard.Watch(), 0u);
    // TRUE counts as 1, so a sum of 1 means exactly one start succeeded, whichever it was.
    EXPECT_EQ(results[0] + results[1], 1);
    // Picks the code of the loser: if the first start won, that of the second, and the other way
    // round.
    EXPECT_EQ(results[0] ? errors[1] : errors[0], static_cast<DWORD>(ERROR_SERVICE_ALREADY_RUNNING));
    EXPECT_EQ(Status(service.Get()).dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
}

TEST_F(ServiceTest, AStopRacingTheServicesOwnExit)
{
    Sc service(Install("brief"));
    ASSERT_TRUE(StartServiceA(service.Get(), 0, nullptr));
    // The service may be over before this call, so no process id is demanded.
    guard.Watch();
    SERVICE_STATUS status {};
    // Whichever comes first, the stop is either served or finds the service gone.
    if (!ControlService(service.Get(), SERVICE_CONTROL_STOP, &status)) {
        // Read at once, before other calls can replace it.
        const DWORD error = GetLastError();
        // Either the service is already gone, or it is on its way out and takes no more controls.
        EXPECT_TRUE(error == ERROR_SERVICE_NOT_ACTIVE || error == ERROR_SERVICE_CANNOT_ACCEPT_CTRL) << error;
    }
    // Holds on both paths, as a refusal fills in the state too.
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    guard.WaitForExit();
    const SERVICE_STATUS_PROCESS stopped = Status(service.Get());
    EXPECT_EQ(stopped.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    // Served or too late, the service ended in order: 0, and not the aborted code of a process
    // that died without reporting.
    EXPECT_EQ(stopped.dwWin32ExitCode, 0u);
}

} // namespace
