// lusvc: the service that holds the driver library's shared section for as long as it
// runs, and the command line that installs, starts, stops and removes it.
//
//   lusvc /s    run under the service control manager
//   lusvc /d    stop and remove the service
//   lusvc       install and start it (so does any other argument)
#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include <win32/DebugOutput.h>
#include <win32/Errors.h>
#include <win32/FileMapping.h>
#include <win32/HandleTable.h>
#include <win32/Library.h>
#include <win32/Security.h>
#include <win32/Services.h>

namespace {

char kServiceName[] = "Lumagrab Service";
const char kSectionName[] = "Global\\LUMAGRAB_COMMON_MEMORY";
constexpr DWORD kSectionSize = 0x400000;

// Shared by ServiceMain (service thread) and ServiceCtrlHandler (dispatcher thread)
// without a lock: a control reaches the handler only after a status that accepts it, and
// the manager reads that status under SetServiceStatus's lock, so ServiceMain's writes
// come first; ServiceMain writes nothing after its report.
SERVICE_STATUS g_status;
SERVICE_STATUS_HANDLE g_statusHandle;
HANDLE g_section;

void DebugPrint(const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    OutputDebugStringA(text);
}

// The program's whole path, however long; empty when it cannot be read.
std::string ModuleFileName()
{
    for (DWORD size = MAX_PATH + 1; size <= 65536; size *= 2) {
        std::vector<char> buffer(size);
        const DWORD length = GetModuleFileNameA(nullptr, buffer.data(), size);
        if (length == 0)
            return {};
        if (length < size - 1 || GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            return std::string(buffer.data(), length);
    }
    return {};
}

void CannotAccessManager()
{
    std::printf("Cannot access the ServiceControl Manager\n");
    std::printf("Please check that you have administrator rights on this system\n");
}

int InstallService()
{
    // The service's command line is the path in quotation marks: a path holding one
    // could not be split back from it.
    const std::string path = ModuleFileName();
    if (path.empty() || path.find('"') != std::string::npos) {
        std::printf("Could not retrieve the module file name\n");
        return 2;
    }
    const std::string commandLine = "\"" + path + "\" /s";

    SC_HANDLE manager = OpenSCManagerA(nullptr, SERVICES_ACTIVE_DATABASEA, SC_MANAGER_ALL_ACCESS);
    if (!manager) {
        CannotAccessManager();
        return 2;
    }
    SC_HANDLE service = CreateServiceA(manager, kServiceName, kServiceName, SERVICE_ALL_ACCESS,
        SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, commandLine.c_str(), nullptr,
        nullptr, nullptr, nullptr, nullptr);
    if (!service) {
        std::printf("Cannot register the service in the system database\n");
        CloseServiceHandle(manager);
        return 2;
    }
    std::printf("Lumagrab service installed successfully\n");
    if (!StartServiceA(service, 0, nullptr))
        std::printf("Lumagrab Service could not be started\n");
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return 0;
}

int RemoveService()
{
    SC_HANDLE manager = OpenSCManagerA(nullptr, SERVICES_ACTIVE_DATABASEA, SC_MANAGER_ALL_ACCESS);
    if (!manager) {
        CannotAccessManager();
        return 2;
    }
    SC_HANDLE service = OpenServiceA(manager, kServiceName, SERVICE_ALL_ACCESS);
    if (!service) {
        std::printf("Cannot access the Lumagrab service\n");
        CloseServiceHandle(manager);
        return 2;
    }
    SERVICE_STATUS status;
    if (ControlService(service, SERVICE_CONTROL_STOP, &status))
        std::printf("Lumagrab Service stopped\n");
    else
        std::printf("Lumagrab Service could not be stopped\n");
    // A service left in the database is a failure of the removal, whatever the stop did.
    int result = 0;
    if (DeleteService(service)) {
        std::printf("Lumagrab service removed\n");
    } else {
        std::printf("Lumagrab service could not be deleted\n");
        result = 2;
    }
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return result;
}

void WINAPI ServiceCtrlHandler(DWORD control)
{
    switch (control) {
    case SERVICE_CONTROL_STOP:
        CloseHandle(g_section);
        g_section = nullptr;
        g_status.dwCurrentState = SERVICE_STOPPED;
        g_status.dwWaitHint = 0;
        break;
    case SERVICE_CONTROL_INTERROGATE:
        break;
    default:
        DebugPrint("Unrecognized function code %d\n", static_cast<int>(control));
        break;
    }
    if (!SetServiceStatus(g_statusHandle, &g_status))
        DebugPrint("SetServiceStatus returned %d\n", static_cast<int>(GetLastError()));
}

// Full access for LocalSystem and the Administrators, mapping for authenticated users.
// Here the section is its user's alone whatever it says; it is built all the same, and
// the layer checks it is well formed. Returns the error of the first failed step.
DWORD BuildSectionSecurity(SECURITY_DESCRIPTOR& descriptor, std::vector<DWORD>& aclMemory, PSID (&sids)[3])
{
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    if (!AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &sids[0])
        || !AllocateAndInitializeSid(
            &nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &sids[1])
        || !AllocateAndInitializeSid(&nt, 1, SECURITY_AUTHENTICATED_USER_RID, 0, 0, 0, 0, 0, 0, 0, &sids[2]))
        return GetLastError();
    const DWORD aceBase = sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD);
    DWORD size = sizeof(ACL);
    for (PSID sid : sids)
        size += aceBase + GetLengthSid(sid);
    aclMemory.assign((size + 3) / 4, 0);
    auto* acl = reinterpret_cast<PACL>(aclMemory.data());
    if (!InitializeAcl(acl, static_cast<DWORD>(aclMemory.size() * 4), ACL_REVISION)
        || !AddAccessAllowedAce(acl, ACL_REVISION, SECTION_ALL_ACCESS, sids[0])
        || !AddAccessAllowedAce(acl, ACL_REVISION, SECTION_ALL_ACCESS, sids[1])
        || !AddAccessAllowedAce(
            acl, ACL_REVISION, SECTION_MAP_READ | SECTION_MAP_WRITE | SECTION_QUERY, sids[2])
        || !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION)
        || !SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE))
        return GetLastError();
    return ERROR_SUCCESS;
}

void WINAPI ServiceMain(DWORD, LPSTR*)
{
    g_status.dwServiceType = SERVICE_WIN32;
    g_status.dwCurrentState = SERVICE_START_PENDING;
    g_status.dwControlsAccepted = SERVICE_ACCEPT_STOP;
    g_status.dwWin32ExitCode = 0;
    g_status.dwServiceSpecificExitCode = 0;
    g_status.dwCheckPoint = 0;
    g_status.dwWaitHint = 0;

    g_statusHandle = RegisterServiceCtrlHandlerA(kServiceName, ServiceCtrlHandler);
    if (!g_statusHandle) {
        DebugPrint("RegisterServiceCtrlHandler returned %d\n", static_cast<int>(GetLastError()));
        return;
    }

    SECURITY_DESCRIPTOR descriptor;
    std::vector<DWORD> aclMemory;
    PSID sids[3] = {};
    DWORD error = BuildSectionSecurity(descriptor, aclMemory, sids);
    if (error == ERROR_SUCCESS) {
        SECURITY_ATTRIBUTES attributes { sizeof attributes, &descriptor, FALSE };
        g_section = CreateFileMappingA(
            INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE | SEC_COMMIT, 0, kSectionSize, kSectionName);
        error = GetLastError();
    }
    for (PSID sid : sids)
        FreeSid(sid);

    if (g_section) {
        g_status.dwCurrentState = SERVICE_RUNNING;
        if (!SetServiceStatus(g_statusHandle, &g_status))
            DebugPrint("SetServiceStatus returned %d\n", static_cast<int>(GetLastError()));
        return;
    }
    DebugPrint("LuSvc CreateFileMapping failed with error %d\n", static_cast<int>(error));
    g_status.dwCurrentState = SERVICE_STOPPED;
    g_status.dwCheckPoint = 0;
    g_status.dwWaitHint = 0;
    g_status.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
    g_status.dwServiceSpecificExitCode = error;
    if (!SetServiceStatus(g_statusHandle, &g_status))
        DebugPrint("SetServiceStatus returned %d\n", static_cast<int>(GetLastError()));
}

void RunServiceDispatcher()
{
    const SERVICE_TABLE_ENTRYA table[] = { { kServiceName, ServiceMain }, { nullptr, nullptr } };
    if (!StartServiceCtrlDispatcherA(table))
        DebugPrint("StartServiceCtrlDispatcher returned %d\n", static_cast<int>(GetLastError()));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && ::strcasecmp(argv[1], "/s") == 0) {
        RunServiceDispatcher();
        return 0;
    }
    if (argc > 1 && ::strcasecmp(argv[1], "/d") == 0)
        return RemoveService();
    return InstallService();
}
