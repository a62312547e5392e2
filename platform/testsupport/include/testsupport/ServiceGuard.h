// A service a test starts is stopped when the test ends, even after a failed assertion:
// STOP through the manager, SIGKILL when that fails, and in both cases a wait on the
// process's pidfd until it is gone.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

#include <win32/Errors.h>
#include <win32/Services.h>

namespace testsupport {

class ServiceGuard {
public:
    explicit ServiceGuard(std::string name)
        : name_(std::move(name))
    {
    }
    ~ServiceGuard() { Stop(); }
    ServiceGuard(const ServiceGuard&) = delete;
    ServiceGuard& operator=(const ServiceGuard&) = delete;

    // The running service's process id, 0 when it does not run; watched from now on, so
    // that it is ended even once its key is gone.
    DWORD Watch()
    {
        SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
        SC_HANDLE service = manager ? OpenServiceA(manager, name_.c_str(), SERVICE_QUERY_STATUS) : nullptr;
        SERVICE_STATUS_PROCESS status {};
        DWORD needed = 0;
        DWORD pid = 0;
        if (service
            && QueryServiceStatusEx(
                service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), sizeof status, &needed))
            pid = status.dwProcessId;
        if (service)
            CloseServiceHandle(service);
        if (manager)
            CloseServiceHandle(manager);
        if (pid != 0 && pidfd_ < 0)
            pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
        return pid;
    }

    // Waits until the watched process has ended (after a stop it asked for itself).
    void WaitForExit()
    {
        if (pidfd_ < 0)
            return;
        pollfd wait { pidfd_, POLLIN, 0 };
        while (::poll(&wait, 1, -1) < 0) { }
        ::close(pidfd_);
        pidfd_ = -1;
    }

    // Sends SIGKILL to the watched process and waits until it has ended.
    void Kill()
    {
        if (pidfd_ >= 0)
            ::syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0);
        WaitForExit();
    }

    void Stop()
    {
        Watch();
        if (pidfd_ < 0)
            return;
        bool stopped = false;
        SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
        SC_HANDLE service = manager ? OpenServiceA(manager, name_.c_str(), SERVICE_STOP) : nullptr;
        SERVICE_STATUS status;
        if (service)
            stopped = ControlService(service, SERVICE_CONTROL_STOP, &status)
                || GetLastError() == ERROR_SERVICE_NOT_ACTIVE;
        if (service)
            CloseServiceHandle(service);
        if (manager)
            CloseServiceHandle(manager);
        // A stopped service ends at once; one that does not is killed.
        pollfd wait { pidfd_, POLLIN, 0 };
        if (!stopped || ::poll(&wait, 1, 30000) != 1)
            Kill();
        WaitForExit();
    }

private:
    std::string name_;
    int pidfd_ = -1;
};

} // namespace testsupport
