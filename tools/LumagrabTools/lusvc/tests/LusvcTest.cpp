// lusvc as a user runs it, one child process per command, on a private root: the test,
// lusvc and the service share the store, the sections and the control socket's name.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <testsupport/ChildProcess.h>
#include <testsupport/ProcessRoot.h>
#include <testsupport/ServiceGuard.h>
#include <testsupport/TempFolder.h>
#include <win32/Errors.h>
#include <win32/RegistryStore.h>
#include <win32/Services.h>

namespace {

using testsupport::ChildProcess;

const char kName[] = "Lumagrab Service";
const std::string kKey = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Lumagrab Service";
const char kSection[] = "Global\\LUMAGRAB_COMMON_MEMORY";
// The size as decimal text, 4194304, because it goes to the helper program as an argument. It
// equals the size lusvc creates the section with.
const std::string kSize = std::to_string(0x400000);

// What lusvc prints when all goes well; a failed start would add a second line, so comparing with
// this also checks that the start was accepted.
const std::vector<std::string> kInstalled { "Lumagrab service installed successfully" };
const std::vector<std::string> kRemoved { "Lumagrab Service stopped", "Lumagrab service removed" };

// The printed lines and the exit code of one run; the code is -1 when the process did not exit
// normally, for example when a signal ended it.
struct Outcome {
    std::vector<std::string> lines;
    int code;
};

// The root is declared before the guard, so it is still there when the guard is destroyed.
class LusvcTest : public ::testing::Test {
protected:
    testsupport::ProcessRoot root;
    testsupport::ServiceGuard guard { kName };

    // Reads all the output before waiting for the end, so that a child with much to print is not
    // left waiting for a reader.
    static Outcome Run(const std::vector<std::string>& args, const std::string& program = LUSVC)
    {
        ChildProcess lusvc(program, args);
        EXPECT_TRUE(lusvc.Started());
        Outcome outcome { lusvc.ReadAll(), 0 };
        const int status = lusvc.Wait();
        outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return outcome;
    }
    // Asks the manager for the service's state with just the rights a query needs. When a step
    // fails the test fails and the zeroed status comes back, whose state 0 is none of the service
    // states.
    static SERVICE_STATUS_PROCESS Status()
    {
        SERVICE_STATUS_PROCESS status {};
        SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
        SC_HANDLE service = manager ? OpenServiceA(manager, kName, SERVICE_QUERY_STATUS) : nullptr;
        DWORD needed = 0;
        EXPECT_TRUE(service
            && QueryServiceStatusEx(
                service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), sizeof status, &needed));
        if (service)
            CloseServiceHandle(service);
        if (manager)
            CloseServiceHandle(manager);
        return status;
    }
    // Sends control; its result, with the status it answered in status.
    static bool Control(DWORD control, SERVICE_STATUS& status)
    {
        // Handles are closed before returning, and closing may change the last error, so the error
        // is saved right after the control and put back at the end. StatusRoad reads it through
        // GetLastError.
        SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
        SC_HANDLE service = manager ? OpenServiceA(manager, kName, SERVICE_ALL_ACCESS) : nullptr;
        const bool ok = service && ControlService(service, control, &status);
        const DWORD error = GetLastError();
        if (service)
            CloseServiceHandle(service);
        if (manager)
            CloseServiceHandle(manager);
        SetLastError(error);
        return ok;
    }
    // Starts the section helper with the root's path as its first argument, so it works on the
    // same sections as lusvc. The caller owns the process and decides when it lets go.
    std::unique_ptr<ChildProcess> User(const std::vector<std::string>& args)
    {
        std::vector<std::string> all { root.Path() };
        all.insert(all.end(), args.begin(), args.end());
        auto user = std::make_unique<ChildProcess>(SECTION_USER, all);
        EXPECT_TRUE(user->Started());
        return user;
    }
    static std::string Line(ChildProcess& user)
    {
        // ReadLine's result is not looked at: a helper that says nothing shows up as a mismatch in
        // the caller's comparison.
        std::string line;
        user.ReadLine(line);
        return line;
    }
    static DWORD Dword(const char* name)
    {
        win32::RegistryValue value;
        // Stays at 0xFFFFFFFF when the value is missing or is not four bytes long, and that equals
        // none of the numbers the tests expect.
        DWORD number = 0xFFFFFFFF;
        if (win32::RegistryStore::Instance().GetValue(kKey, name, value) == ERROR_SUCCESS
            && value.data.size() == 4)
            std::memcpy(&number, value.data.data(), 4);
        return number;
    }
};

TEST_F(LusvcTest, CommandLine)
{
    // The steps below share one root and run in order, each starting from what the one before
    // left: installed or not, running or not. Moving one changes what the next may expect.
    auto& store = win32::RegistryStore::Instance();
    const std::function<void()> nothing = [] {};
    // Deletes the service through the manager, as another program would.
    const auto deleteService = [] {
        SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
        // The service is still running, so this deletion only marks it. The /d that follows can
        // therefore still open and stop it, but its own DeleteService fails.
        SC_HANDLE service = OpenServiceA(manager, kName, DELETE);
        EXPECT_TRUE(DeleteService(service));
        CloseServiceHandle(service);
        CloseServiceHandle(manager);
    };
    struct Step {
        const char* what;
        std::function<void()> before;
        std::vector<std::string> args;
        std::vector<std::string> lines;
        // A failed start does not change lusvc's code: once the service is registered it returns 0
        // and only prints that the start failed. A removal returns 2 when the deletion fails, even
        // if the stop worked.
        int code;
        std::function<void()> check;
    } steps[] = {
        { "/S from a console runs the dispatcher, which fails", nothing, { "/S" }, {}, 0,
            [&] {
                // 1063 is the error for a dispatcher in a process the service manager did not
                // start. It goes to the debug output, so no lines are printed, and main returns 0
                // all the same. The capital S also shows that case is ignored.
                EXPECT_EQ(root.DebugText(), "StartServiceCtrlDispatcher returned 1063\n");
                EXPECT_FALSE(store.KeyExists(kKey));
            } },
        { "/d with nothing installed", nothing, { "/d" }, { "Cannot access the Lumagrab service" }, 2,
            nothing },
        { "an unknown argument installs and starts", nothing, { "/x" }, kInstalled, 0,
            [&] {
                win32::RegistryValue image;
                ASSERT_EQ(store.GetValue(kKey, "ImagePath", image), ERROR_SUCCESS);
                // LUSVC is a string literal, joined here with its quotation marks. The /s makes
                // main take the dispatcher branch when the manager starts the program.
                EXPECT_EQ(image.Text(), "\"" LUSVC "\" /s");
                EXPECT_EQ(Dword("Start"), static_cast<DWORD>(SERVICE_AUTO_START));
                EXPECT_EQ(Dword("Type"), static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
                EXPECT_EQ(Dword("ErrorControl"), static_cast<DWORD>(SERVICE_ERROR_NORMAL));
                const SERVICE_STATUS_PROCESS status = Status();
                EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
                // This differs from the Type value above on purpose: the service is registered as
                // SERVICE_WIN32_OWN_PROCESS, but ServiceMain reports SERVICE_WIN32 in its status.
                EXPECT_EQ(status.dwServiceType, static_cast<DWORD>(SERVICE_WIN32));
                // Each step that starts the service calls Watch, so that WaitForExit in a later
                // step has a process to wait for.
                EXPECT_NE(guard.Watch(), 0u);
            } },
        { "installed twice", nothing, {}, { "Cannot register the service in the system database" }, 2,
            nothing },
        { "several arguments: the first counts", nothing, { "/D", "/x" }, kRemoved, 0,
            [&] {
                // lusvc returns once the stop is answered, which may be before the service's
                // process is gone, so the test waits before it looks at the store.
                guard.WaitForExit();
                EXPECT_FALSE(store.KeyExists(kKey));
                SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
                EXPECT_EQ(OpenServiceA(manager, kName, SERVICE_QUERY_STATUS), nullptr);
                // Read straight after the failed open, before another call can change the last
                // error.
                EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
                CloseServiceHandle(manager);
            } },
        { "no argument installs", nothing, {}, kInstalled, 0, [&] { EXPECT_NE(guard.Watch(), 0u); } },
        { "the key deleted by hand, the service running",
            [&] { ASSERT_EQ(store.DeleteTree(kKey), ERROR_SUCCESS); }, {},
            { "Lumagrab service installed successfully", "Lumagrab Service could not be started" }, 0,
            [&] { EXPECT_EQ(Status().dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING)); } },
        { "removed again", nothing, { "/d" }, kRemoved, 0, [&] { guard.WaitForExit(); } },
        { "installed once more", nothing, {}, kInstalled, 0, [&] { EXPECT_NE(guard.Watch(), 0u); } },
        { "a deletion that fails (already marked by another program) ends with 2", deleteService, { "/d" },
            { "Lumagrab Service stopped", "Lumagrab service could not be deleted" }, 2,
            [&] {
                // Although lusvc reported a failed deletion, the earlier mark takes effect once
                // the service has ended, and the key is gone.
                guard.WaitForExit();
                EXPECT_FALSE(store.KeyExists(kKey));
            } },
    };
    for (auto& step : steps) {
        // The preparation runs just before the command, so it sees the state left by the previous
        // step's check.
        step.before();
        const Outcome outcome = Run(step.args);
        EXPECT_EQ(outcome.lines, step.lines) << step.what;
        EXPECT_EQ(outcome.code, step.code) << step.what;
        step.check();
    }
}

TEST_F(LusvcTest, AFileInPlaceOfTheRootCannotReachTheManager)
{
    testsupport::TempFolder folder;
    const std::string file = folder.Path() + "/root";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // lusvc runs.
    std::ofstream(file) << "not a folder";
    // Replaces the fixture's root for the processes started in this test, and holds until the end
    // of the scope.
    testsupport::ScopedEnv fileRoot("LUMAGRAB_ROOT", file.c_str());
    const std::vector<std::string> refused { "Cannot access the ServiceControl Manager",
        "Please check that you have administrator rights on this system" };
    // Installing and removing each open the manager on their own, so both are tried; both must
    // print the same two lines and return 2.
    for (const auto& args : { std::vector<std::string> {}, std::vector<std::string> { "/d" } }) {
        const Outcome outcome = Run(args);
        EXPECT_EQ(outcome.lines, refused);
        EXPECT_EQ(outcome.code, 2);
    }
}

TEST_F(LusvcTest, AModulePathItCannotQuoteIsRefusedAndALongOneKeptWhole)
{
    // The program copied under a path longer than 260 characters, and under one holding a
    // quotation mark.
    const std::string deep
        = root.Path() + "/" + std::string(120, 'd') + "/" + std::string(120, 'e') + "/lusvc";
    // The stored command line puts the path in quotation marks, so a path that holds one could not
    // be told apart from its end.
    const std::string quoted = root.Path() + "/say \"hi\"/lusvc";
    for (const auto& copy : { deep, quoted }) {
        std::filesystem::create_directories(std::filesystem::path(copy).parent_path());
        std::filesystem::copy_file(LUSVC, copy);
        // The copy must be executable, and owner_all includes that right.
        std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    }
    // The path is refused before the manager is opened, so nothing is registered and the long path
    // below can be installed under the same name.
    Outcome outcome = Run({}, quoted);
    EXPECT_EQ(outcome.lines, std::vector<std::string> { "Could not retrieve the module file name" });
    EXPECT_EQ(outcome.code, 2);

    // The part below the root has 248 characters, so the root's path must add at least 13. Beyond
    // 260, lusvc's first buffer of 261 is too small and it must try again with 522.
    ASSERT_GT(deep.size(), 260u);
    outcome = Run({}, deep);
    EXPECT_EQ(outcome.lines, kInstalled);
    EXPECT_EQ(outcome.code, 0);
    win32::RegistryValue image;
    ASSERT_EQ(win32::RegistryStore::Instance().GetValue(kKey, "ImagePath", image), ERROR_SUCCESS);
    EXPECT_EQ(image.Text(), "\"" + deep + "\" /s");
    // Running shows that the long command line was not only stored but also used to start the
    // program.
    EXPECT_EQ(Status().dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
}

TEST_F(LusvcTest, ProcessesShareTheSectionWhileAnyHoldsIt)
{
    ASSERT_EQ(Run({}).lines, kInstalled);
    ASSERT_NE(guard.Watch(), 0u);

    auto a = User({ "fill", kSection, kSize, "5" });
    // The helper finds a new section full of zeros, then fills it from the value 5; the checks
    // below look for that same filling.
    ASSERT_EQ(Line(*a), "zeros");
    auto b = User({ "check", kSection, kSize, "5" });
    ASSERT_EQ(Line(*b), "same");
    // Killed, not asked to leave: the contents must outlast the process that wrote them, since the
    // service and b still hold the section.
    a->Kill();
    auto c = User({ "check", kSection, kSize, "5" });
    EXPECT_EQ(Line(*c), "same");
    // Closing its input tells the helper to finish, and it then exits with 0.
    c->CloseInput();
    EXPECT_EQ(c->Wait(), 0);

    // Removed while B holds the section: the name stays until B lets go.
    EXPECT_EQ(Run({ "/d" }).lines, kRemoved);
    guard.WaitForExit();
    // The service is gone and b alone keeps the section, so a new process can still open it by
    // name and find the old contents.
    auto d = User({ "check", kSection, kSize, "5" });
    EXPECT_EQ(Line(*d), "same");
    d->CloseInput();
    EXPECT_EQ(d->Wait(), 0);
    b->CloseInput();
    EXPECT_EQ(b->Wait(), 0);
    // With b gone too nobody holds the section, so the open fails with ERROR_FILE_NOT_FOUND,
    // printed as "missing 2".
    auto e = User({ "check", kSection, kSize, "5" });
    EXPECT_EQ(Line(*e), "missing " + std::to_string(ERROR_FILE_NOT_FOUND));

    // With no other user, the section goes when the service stops.
    ASSERT_EQ(Run({}).lines, kInstalled);
    ASSERT_NE(guard.Watch(), 0u);
    auto f = User({ "fill", kSection, kSize, "9" });
    // Zeros again, not the filling from 5, show that the restarted service made a new section.
    EXPECT_EQ(Line(*f), "zeros");
    f->CloseInput();
    EXPECT_EQ(f->Wait(), 0);
    EXPECT_EQ(Run({ "/d" }).lines, kRemoved);
    guard.WaitForExit();
    auto g = User({ "check", kSection, kSize, "9" });
    EXPECT_EQ(Line(*g), "missing " + std::to_string(ERROR_FILE_NOT_FOUND));
}

TEST_F(LusvcTest, StatusRoad)
{
    ASSERT_EQ(Run({}).lines, kInstalled);
    ASSERT_NE(guard.Watch(), 0u);
    SERVICE_STATUS status {};
    // The handler changes nothing on an interrogate and reports the stored status again, so the
    // answer is still RUNNING.
    EXPECT_TRUE(Control(SERVICE_CONTROL_INTERROGATE, status));
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    // 128 is the first of the codes left to services for their own use, so the manager passes it
    // on. The handler does not know it, logs it and reports its unchanged status, so the call
    // succeeds.
    EXPECT_TRUE(Control(128, status));
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(root.DebugText(), "Unrecognized function code 128\n");
    // ServiceMain accepts only the stop, so a pause is refused before it reaches the handler.
    EXPECT_FALSE(Control(SERVICE_CONTROL_PAUSE, status));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SERVICE_CONTROL));
    EXPECT_EQ(root.DebugText(), "Unrecognized function code 128\n"); // the pause never reached it
    EXPECT_EQ(Status().dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));

    // Killed, it reads STOPPED, and starts again.
    guard.Kill();
    // A killed process never reports that it stopped, so this state cannot come from the service's
    // own handler.
    EXPECT_EQ(Status().dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = OpenServiceA(manager, kName, SERVICE_START);
    // Started through the manager because the service is still registered; running lusvc again
    // would fail at CreateServiceA.
    EXPECT_TRUE(StartServiceA(service, 0, nullptr));
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    // The restart is a new process, so it has to be watched anew.
    EXPECT_NE(guard.Watch(), 0u);
    EXPECT_EQ(Status().dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
}

TEST_F(LusvcTest, ASectionThatCannotBeMadeStopsTheServiceWithItsError)
{
    // A folder where the sections' lock file belongs.
    std::filesystem::create_directories(root.Path() + "/run/sections.lock");
    const Outcome outcome = Run({});
    // The start itself is accepted and the section fails only later, inside ServiceMain, so lusvc
    // still prints success and returns 0.
    EXPECT_EQ(outcome.lines, kInstalled);
    EXPECT_EQ(outcome.code, 0);
    // The result is not checked, because the service may already have ended by now.
    guard.Watch();
    guard.WaitForExit();
    const SERVICE_STATUS_PROCESS status = Status();
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    // ServiceMain puts the general code here and the real cause, access denied (5), in the
    // service-specific field, so both must be read to learn why it stopped.
    EXPECT_EQ(status.dwWin32ExitCode, static_cast<DWORD>(ERROR_SERVICE_SPECIFIC_ERROR));
    EXPECT_EQ(status.dwServiceSpecificExitCode, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(root.DebugText(), "LuSvc CreateFileMapping failed with error 5\n");
}

} // namespace
