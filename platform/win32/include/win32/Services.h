// The service control manager, without a manager process.
//
// The database is the registry store's HKLM\SYSTEM\CurrentControlSet\Services\<name>, beside
// the drivers' keys (Type, Start, ErrorControl, ImagePath, DisplayName, ObjectName; a
// service deleted while it runs carries DeleteFlag until it stops). Start is recorded:
// nothing starts services at login.
//
// A service is a process of its own. StartServiceA starts its ImagePath (split as Windows
// splits a command line; an absolute program path) detached from the starter: double fork,
// a new session, stdio on the null device, no descriptor but a start pipe, the starter's
// environment plus LUMAGRAB_ROOT (the starter's root), LUMAGRAB_SERVICE_NAME and
// LUMAGRAB_SERVICE_START_FD. It returns once the service's first status is set (or its
// ServiceMain returned).
//
// The service process's dispatcher listens on an abstract Unix socket named from the root
// and the service name: it dies with the process, so a killed service reads STOPPED (with
// ERROR_PROCESS_ABORTED). Both ends check that the peer is of the same user. Controls are
// served one at a time on the dispatcher's thread. The codes a service stopped with are
// kept in <root>/run/services/ for QueryServiceStatus.
//
// Not offered (one line on stderr): other machines, start arguments, load-order groups,
// dependencies, accounts other than LocalSystem (every service runs as its starter's
// user), driver services (the kernel layer loads drivers).
#pragma once

#include <common/AccessRights.h>
#include <win32/Security.h>
#include <win32/Types.h>

#define ERROR_INVALID_LEVEL 124L
#define ERROR_INVALID_SERVICE_CONTROL 1052L
#define ERROR_SERVICE_REQUEST_TIMEOUT 1053L
#define ERROR_SERVICE_ALREADY_RUNNING 1056L
#define ERROR_INVALID_SERVICE_ACCOUNT 1057L
#define ERROR_SERVICE_DISABLED 1058L
#define ERROR_SERVICE_CANNOT_ACCEPT_CTRL 1061L
#define ERROR_SERVICE_NOT_ACTIVE 1062L
#define ERROR_FAILED_SERVICE_CONTROLLER_CONNECT 1063L
#define ERROR_DATABASE_DOES_NOT_EXIST 1065L
#define ERROR_SERVICE_SPECIFIC_ERROR 1066L
#define ERROR_PROCESS_ABORTED 1067L
#define ERROR_SERVICE_MARKED_FOR_DELETE 1072L
#define ERROR_SERVICE_EXISTS 1073L
#define ERROR_SERVICE_NEVER_STARTED 1077L
#define ERROR_DUPLICATE_SERVICE_NAME 1078L
#define ERROR_SERVICE_NOT_IN_EXE 1083L

LUMAGRAB_DECLARE_HANDLE(SC_HANDLE);
LUMAGRAB_DECLARE_HANDLE(SERVICE_STATUS_HANDLE);
typedef SC_HANDLE* LPSC_HANDLE;

#define SERVICES_ACTIVE_DATABASEA "ServicesActive"

#define SC_MANAGER_CONNECT 0x0001
#define SC_MANAGER_CREATE_SERVICE 0x0002
#define SC_MANAGER_ENUMERATE_SERVICE 0x0004
#define SC_MANAGER_LOCK 0x0008
#define SC_MANAGER_QUERY_LOCK_STATUS 0x0010
#define SC_MANAGER_MODIFY_BOOT_CONFIG 0x0020
#define SC_MANAGER_ALL_ACCESS 0xF003F

#define SERVICE_QUERY_CONFIG 0x0001
#define SERVICE_CHANGE_CONFIG 0x0002
#define SERVICE_QUERY_STATUS 0x0004
#define SERVICE_ENUMERATE_DEPENDENTS 0x0008
#define SERVICE_START 0x0010
#define SERVICE_STOP 0x0020
#define SERVICE_PAUSE_CONTINUE 0x0040
#define SERVICE_INTERROGATE 0x0080
#define SERVICE_USER_DEFINED_CONTROL 0x0100
#define SERVICE_ALL_ACCESS 0xF01FF

#define SERVICE_KERNEL_DRIVER 0x00000001
#define SERVICE_FILE_SYSTEM_DRIVER 0x00000002
#define SERVICE_WIN32_OWN_PROCESS 0x00000010
#define SERVICE_WIN32_SHARE_PROCESS 0x00000020
#define SERVICE_WIN32 0x00000030
#define SERVICE_INTERACTIVE_PROCESS 0x00000100

#define SERVICE_BOOT_START 0x00000000
#define SERVICE_SYSTEM_START 0x00000001
#define SERVICE_AUTO_START 0x00000002
#define SERVICE_DEMAND_START 0x00000003
#define SERVICE_DISABLED 0x00000004

#define SERVICE_ERROR_IGNORE 0x00000000
#define SERVICE_ERROR_NORMAL 0x00000001
#define SERVICE_ERROR_SEVERE 0x00000002
#define SERVICE_ERROR_CRITICAL 0x00000003

#define SERVICE_STOPPED 0x00000001
#define SERVICE_START_PENDING 0x00000002
#define SERVICE_STOP_PENDING 0x00000003
#define SERVICE_RUNNING 0x00000004
#define SERVICE_CONTINUE_PENDING 0x00000005
#define SERVICE_PAUSE_PENDING 0x00000006
#define SERVICE_PAUSED 0x00000007

#define SERVICE_CONTROL_STOP 0x00000001
#define SERVICE_CONTROL_PAUSE 0x00000002
#define SERVICE_CONTROL_CONTINUE 0x00000003
#define SERVICE_CONTROL_INTERROGATE 0x00000004
#define SERVICE_CONTROL_SHUTDOWN 0x00000005
#define SERVICE_CONTROL_PARAMCHANGE 0x00000006
#define SERVICE_CONTROL_NETBINDADD 0x00000007
#define SERVICE_CONTROL_NETBINDREMOVE 0x00000008
#define SERVICE_CONTROL_NETBINDENABLE 0x00000009
#define SERVICE_CONTROL_NETBINDDISABLE 0x0000000A

#define SERVICE_ACCEPT_STOP 0x00000001
#define SERVICE_ACCEPT_PAUSE_CONTINUE 0x00000002
#define SERVICE_ACCEPT_SHUTDOWN 0x00000004
#define SERVICE_ACCEPT_PARAMCHANGE 0x00000008
#define SERVICE_ACCEPT_NETBINDCHANGE 0x00000010

#define SC_STATUS_PROCESS_INFO 0

typedef struct _SERVICE_STATUS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
} SERVICE_STATUS, *LPSERVICE_STATUS;

typedef struct _SERVICE_STATUS_PROCESS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
    DWORD dwProcessId;
    DWORD dwServiceFlags;
} SERVICE_STATUS_PROCESS, *LPSERVICE_STATUS_PROCESS;

typedef void(WINAPI* LPSERVICE_MAIN_FUNCTIONA)(DWORD argc, LPSTR* argv);
typedef void(WINAPI* LPHANDLER_FUNCTION)(DWORD control);

typedef struct _SERVICE_TABLE_ENTRYA {
    LPSTR lpServiceName;
    LPSERVICE_MAIN_FUNCTIONA lpServiceProc;
} SERVICE_TABLE_ENTRYA, *LPSERVICE_TABLE_ENTRYA;

// database: null or "ServicesActive" (else ERROR_DATABASE_DOES_NOT_EXIST). A store that
// cannot hold the database (its root not a writable folder): ERROR_ACCESS_DENIED.
SC_HANDLE OpenSCManagerA(LPCSTR machineName, LPCSTR databaseName, DWORD desiredAccess);
// ERROR_SERVICE_EXISTS for a name in use, ERROR_DUPLICATE_SERVICE_NAME for a display name
// in use, ERROR_SERVICE_MARKED_FOR_DELETE while a deleted one still runs, ERROR_ACCESS_DENIED
// without SC_MANAGER_CREATE_SERVICE. The password is never stored.
SC_HANDLE CreateServiceA(SC_HANDLE manager, LPCSTR serviceName, LPCSTR displayName, DWORD desiredAccess,
    DWORD serviceType, DWORD startType, DWORD errorControl, LPCSTR binaryPathName, LPCSTR loadOrderGroup,
    LPDWORD tagId, LPCSTR dependencies, LPCSTR serviceStartName, LPCSTR password);
// ERROR_SERVICE_DOES_NOT_EXIST.
SC_HANDLE OpenServiceA(SC_HANDLE manager, LPCSTR serviceName, DWORD desiredAccess);
// A stopped service's key goes now; a running one's is marked and goes when it stops.
// Deleting or starting it meanwhile: ERROR_SERVICE_MARKED_FOR_DELETE.
BOOL DeleteService(SC_HANDLE service);
BOOL CloseServiceHandle(SC_HANDLE handle);
// ERROR_SERVICE_ALREADY_RUNNING, ERROR_SERVICE_DISABLED, ERROR_FILE_NOT_FOUND for a
// program that is not there, ERROR_SERVICE_REQUEST_TIMEOUT when the process ended before
// its service started (or after 30 s of real time).
BOOL StartServiceA(SC_HANDLE service, DWORD numServiceArgs, LPCSTR* serviceArgVectors);
// Not running: ERROR_SERVICE_NOT_ACTIVE. No status yet, or pending or stopped:
// ERROR_SERVICE_CANNOT_ACCEPT_CTRL. INTERROGATE and 128-255 always reach the handler,
// others only when the last status accepts them (else ERROR_INVALID_SERVICE_CONTROL);
// SHUTDOWN and unknown codes: ERROR_INVALID_PARAMETER. status receives the status the
// handler left (or the last one known, on a refusal).
BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status);
// The live status, else STOPPED with the codes of the last stop (ERROR_SERVICE_NEVER_STARTED
// when there was none).
BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status);
// SC_STATUS_PROCESS_INFO only (else ERROR_INVALID_LEVEL): the status and the process id.
BOOL QueryServiceStatusEx(
    SC_HANDLE service, DWORD infoLevel, LPBYTE buffer, DWORD bufferSize, LPDWORD bytesNeeded);

// In the service process. Without LUMAGRAB_SERVICE_NAME (not started by StartServiceA):
// ERROR_FAILED_SERVICE_CONTROLLER_CONNECT. Runs the started service's ServiceMain on a new
// thread, serves controls on the calling thread and returns TRUE once it is STOPPED.
BOOL StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* serviceStartTable);
// The handler runs on the dispatcher's thread.
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerA(LPCSTR serviceName, LPHANDLER_FUNCTION handler);
// ERROR_INVALID_HANDLE for a handle the registration did not give; ERROR_INVALID_DATA for
// an unknown state.
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE statusHandle, LPSERVICE_STATUS status);
