// A small service for the manager's tests. Its first argument says how it behaves:
//   run      RUNNING, accepts STOP; codes 128-255 are written to the debug output
//   fail     stops at once with ERROR_SERVICE_SPECIFIC_ERROR and code 42
//   brief    RUNNING, then stops by itself
//   pending  stays START_PENDING (only SIGKILL ends it)
// It writes "args:" and its arguments to the debug output as it starts. Run by hand, it
// prints the dispatcher's error and exits with 1.
#include <cstdio>
#include <mutex>
#include <string>

#include <win32/DebugOutput.h>
#include <win32/Errors.h>
#include <win32/Services.h>

namespace {

std::string g_mode;
SERVICE_STATUS_HANDLE g_handle = nullptr;
// A brief service reports from its own thread while the handler may run a stop.
std::mutex g_statusLock;
SERVICE_STATUS g_status {};

void Report(DWORD state, DWORD win32Code = 0, DWORD specific = 0)
{
    std::lock_guard<std::mutex> hold(g_statusLock);
    g_status.dwCurrentState = state;
    g_status.dwWin32ExitCode = win32Code;
    g_status.dwServiceSpecificExitCode = specific;
    SetServiceStatus(g_handle, &g_status);
}

void WINAPI Handler(DWORD control)
{
    if (control == SERVICE_CONTROL_STOP) {
        Report(SERVICE_STOPPED);
        return;
    }
    OutputDebugStringA(("control " + std::to_string(control) + "\n").c_str());
    std::lock_guard<std::mutex> hold(g_statusLock);
    SetServiceStatus(g_handle, &g_status);
}

void WINAPI Main(DWORD, LPSTR*)
{
    g_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    g_status.dwControlsAccepted = SERVICE_ACCEPT_STOP;
    g_handle = RegisterServiceCtrlHandlerA("ignored for an own-process service", Handler);
    if (!g_handle)
        return;
    if (g_mode == "fail") {
        Report(SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR, 42);
    } else if (g_mode == "pending") {
        g_status.dwControlsAccepted = 0;
        Report(SERVICE_START_PENDING);
    } else {
        Report(SERVICE_RUNNING);
        if (g_mode == "brief")
            Report(SERVICE_STOPPED);
    }
}

} // namespace

int main(int argc, char** argv)
{
    g_mode = argc > 1 ? argv[1] : "run";
    std::string args = "args:";
    for (int i = 1; i < argc; ++i)
        args += std::string(" [") + argv[i] + "]";
    if (std::getenv("LUMAGRAB_SERVICE_NAME"))
        OutputDebugStringA((args + "\n").c_str());
    char name[] = "Test Service";
    const SERVICE_TABLE_ENTRYA table[] = { { name, Main }, { nullptr, nullptr } };
    if (!StartServiceCtrlDispatcherA(table)) {
        std::printf("dispatcher %u\n", static_cast<unsigned>(GetLastError()));
        return 1;
    }
    return 0;
}
