// The service control manager over the registry store, a socket per running service and a
// start pipe per start.
#include <win32/Services.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <common/RegistryValueTypes.h>
#include <win32/Errors.h>
#include <win32/FileSystem.h>
#include <win32/RegistryStore.h>

#include "RunFolder.h"

// Runs services without a central manager process. Service settings live in the registry store,
// and a running service is the process that holds an abstract socket derived from user, root and
// name. StartServiceA launches the program detached and waits on a pipe for its first report; in
// that program StartServiceCtrlDispatcherA binds the socket, runs the service's main function on a
// thread and answers queries and controls until the status becomes stopped. The final exit codes
// go to a file, which answers queries once the socket is gone.
extern char** environ;

namespace win32 {

namespace {

const char kServicesKey[] = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services";
// Bounds both the wait for a started service and the wait for a reply on the control socket.
constexpr int kStartTimeoutMs = 30000;
// The descriptor the service finds its start pipe on. TakeStartPipe compares the environment text
// with a literal "3", so the two must change together.
constexpr int kStartFd = 3;

std::string KeyOf(const std::string& name)
{
    return std::string(kServicesKey) + "\\" + name;
}

// Folds ASCII letters only and ignores the locale, so every process derives the same socket and
// file names from one service name.
std::string Lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string Hex(uint64_t value)
{
    // 16 digits and the closing zero.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// what brings its own verb: "other machines are" prints as "OpenSCManagerA: other machines are not
// supported".
void Gap(const char* function, const char* what)
{
    std::fprintf(stderr, "%s: %s not supported\n", function, what);
    SetLastError(ERROR_NOT_SUPPORTED);
}

bool ValidName(const char* name)
{
    if (!name || !*name || std::strlen(name) > 256)
        return false;
    // The name becomes one key under kServicesKey; a backslash in it would reach a deeper key
    // instead.
    return std::strchr(name, '/') == nullptr && std::strchr(name, '\\') == nullptr;
}

DWORD ReadDword(const std::string& key, const char* value, DWORD fallback)
{
    RegistryValue data;
    // A value of any size but 4 counts as missing, so the copy below cannot read past its data.
    if (RegistryStore::Instance().GetValue(key, value, data) != ERROR_SUCCESS || data.data.size() != 4)
        return fallback;
    DWORD number;
    std::memcpy(&number, data.data.data(), sizeof number);
    return number;
}

// A store that cannot be opened or written looks like missing rights to the caller; other codes
// pass unchanged.
DWORD StoreError(LONG status)
{
    return status == ERROR_CANTWRITE || status == ERROR_CANTOPEN ? ERROR_ACCESS_DENIED
                                                                 : static_cast<DWORD>(status);
}

// ---- handles ----

struct ScObject {
    // Tells the two kinds of handle apart. Lookup refuses a service handle where a manager is
    // wanted, and the reverse.
    bool manager = false;
    // The rights granted at opening, with generic ones already widened by ManagerAccess or
    // ServiceAccess; Allowed tests against this.
    DWORD access = 0;
    std::string name; // the service's name as stored
    // Read when the handle was made; it fills the status of a service that is not running.
    DWORD type = SERVICE_WIN32_OWN_PROCESS;
};

// Guards both the handle table and g_nextHandle.
std::mutex g_handlesLock;
// The table is allocated once and never destroyed, so handle calls made while the process shuts
// down still find it.
std::map<uintptr_t, std::shared_ptr<ScObject>>& Handles()
{
    static auto* handles = new std::map<uintptr_t, std::shared_ptr<ScObject>>;
    return *handles;
}
// Handles are running numbers, not addresses: the first is 0x1008, and a closed one is not given
// out again, so a stale handle fails in Lookup instead of reaching another object.
uintptr_t g_nextHandle = 0x1000;

SC_HANDLE NewHandle(std::shared_ptr<ScObject> object)
{
    std::lock_guard<std::mutex> guard(g_handlesLock);
    g_nextHandle += 8;
    Handles()[g_nextHandle] = std::move(object);
    return reinterpret_cast<SC_HANDLE>(g_nextHandle);
}

// Returns shared ownership, so the object stays alive for the current call even if another thread
// closes the handle meanwhile.
std::shared_ptr<ScObject> Lookup(SC_HANDLE handle, bool manager)
{
    std::lock_guard<std::mutex> guard(g_handlesLock);
    auto it = Handles().find(reinterpret_cast<uintptr_t>(handle));
    if (it == Handles().end() || it->second->manager != manager) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return it->second;
}

// Adds the specific rights each generic right stands for; the generic bits stay in the result,
// which does no harm because Allowed looks only at the right asked for.
DWORD ManagerAccess(DWORD access)
{
    if (access & (GENERIC_ALL | MAXIMUM_ALLOWED))
        access |= SC_MANAGER_ALL_ACCESS;
    if (access & GENERIC_READ)
        access |= SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS;
    if (access & GENERIC_WRITE)
        access |= SC_MANAGER_CREATE_SERVICE | SC_MANAGER_MODIFY_BOOT_CONFIG;
    if (access & GENERIC_EXECUTE)
        access |= SC_MANAGER_CONNECT | SC_MANAGER_LOCK;
    // Connecting is granted whatever was asked, which is why OpenServiceA needs no more than a
    // valid manager handle.
    return access | SC_MANAGER_CONNECT;
}

// The service counterpart of ManagerAccess, but with nothing granted by default: opening with
// access 0 gives a handle that can only be closed.
DWORD ServiceAccess(DWORD access)
{
    if (access & (GENERIC_ALL | MAXIMUM_ALLOWED))
        access |= SERVICE_ALL_ACCESS;
    if (access & GENERIC_READ)
        access |= SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_INTERROGATE
            | SERVICE_ENUMERATE_DEPENDENTS;
    if (access & GENERIC_WRITE)
        access |= SERVICE_CHANGE_CONFIG;
    if (access & GENERIC_EXECUTE)
        access |= SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE | SERVICE_USER_DEFINED_CONTROL;
    return access;
}

bool Allowed(const ScObject& object, DWORD right)
{
    // Every bit of right must be there, not just one of them.
    if ((object.access & right) == right)
        return true;
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
}

// ---- the control socket ----

constexpr uint32_t kMagic = 0x4C535643;
// kQuery reads the status; kControl also passes the control code on to the service's handler.
enum : uint32_t { kQuery = 1, kControl = 2 };

// Sent as raw memory, so both processes must agree on this layout; Serve drops a message of any
// other size.
struct Request {
    uint32_t magic;
    uint32_t kind;
    uint32_t control;
};

struct Reply {
    uint32_t magic;
    // ERROR_SUCCESS or the reason a control was refused; the status beside it is filled in either
    // case.
    uint32_t error;
    SERVICE_STATUS status;
    uint32_t processId;
};

// The abstract socket of a service: one per user, root and name (names without case).
sockaddr_un SocketAddress(const std::string& service, socklen_t& length)
{
    // Hashing keeps the name short enough for sun_path however long the root is. The line break
    // keeps root and service apart in the hashed text.
    const std::string name = "lumagrab-svc-" + std::to_string(::getuid()) + "-"
        + Hex(HashText(AbsoluteRoot() + "\n" + Lower(service)));
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The path's first byte stays zero, which makes the address abstract: it has no file, and
    // Linux frees it when the process holding it ends, even when killed.
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    // Only the bytes in use are counted. An abstract name is compared by its length too, so
    // counting the padding would make another name.
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return address;
}

bool PeerIsUs(int fd)
{
    ucred peer {};
    socklen_t size = sizeof peer;
    // The kernel supplies these credentials, so the other side cannot choose them.
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

// Failed comes with the last error set; NotRunning sets none, so callers pick their own.
enum class Asked { Answered, NotRunning, Failed };

// One request to the running service, one reply.
Asked Ask(const std::string& service, uint32_t kind, uint32_t control, Reply& reply)
{
    // SOCK_SEQPACKET keeps message boundaries, so a single send or recv carries a whole structure.
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SetLastError(ErrorFromErrno(errno));
        return Asked::Failed;
    }
    socklen_t length;
    const sockaddr_un address = SocketAddress(service, length);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        // Saved because close may change errno.
        const int error = errno;
        ::close(fd);
        // Nobody listening on the name is the normal sign of a stopped service, not an error.
        if (error == ECONNREFUSED || error == ENOENT)
            return Asked::NotRunning;
        SetLastError(ErrorFromErrno(error));
        return Asked::Failed;
    }
    if (!PeerIsUs(fd)) {
        // Somebody else's process holds the name: nothing of ours to talk to.
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return Asked::Failed;
    }
    const timeval limit { kStartTimeoutMs / 1000, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const Request request { kMagic, kind, control };
    // MSG_NOSIGNAL turns a vanished service into an error return here instead of a SIGPIPE that
    // would end the caller.
    if (::send(fd, &request, sizeof request, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request)) {
        ::close(fd);
        return Asked::NotRunning;
    }
    ssize_t got;
    do {
        got = ::recv(fd, &reply, sizeof reply, 0);
    } while (got < 0 && errno == EINTR);
    const int error = errno;
    ::close(fd);
    // The receive limit ran out: the service is there but has not replied, for example because its
    // handler is still busy.
    if (got < 0 && (error == EAGAIN || error == EWOULDBLOCK)) {
        SetLastError(ERROR_SERVICE_REQUEST_TIMEOUT);
        return Asked::Failed;
    }
    // Closed without a reply: the service was on its way out.
    if (got != static_cast<ssize_t>(sizeof reply) || reply.magic != kMagic)
        return Asked::NotRunning;
    return Asked::Answered;
}

// ---- the codes of the last stop ----

std::string StopFile(const std::string& service)
{
    // The root is not part of this hash, unlike the socket's, because the folder already belongs
    // to one root.
    const std::string folder = RunFolder("services");
    return folder.empty() ? std::string() : folder + "/" + Hex(HashText(Lower(service))) + ".stopped";
}

void WriteStopCodes(const std::string& service, DWORD win32Code, DWORD specificCode)
{
    const std::string path = StopFile(service);
    if (path.empty())
        return;
    // Written beside the target and renamed over it, so a reader sees the old codes or the new
    // ones but never half a file. The process id keeps two writers off one temporary.
    const std::string temporary = path + ".tmp" + std::to_string(::getpid());
    FILE* file = std::fopen(temporary.c_str(), "w");
    if (!file)
        return;
    const bool written
        = std::fprintf(file, "%u %u\n", static_cast<unsigned>(win32Code), static_cast<unsigned>(specificCode))
        > 0;
    // Buffered text may fail to reach the disk only at fclose, so its result counts as well.
    if (std::fclose(file) == 0 && written)
        std::rename(temporary.c_str(), path.c_str());
    else
        std::remove(temporary.c_str());
}

void ReadStopCodes(const std::string& service, DWORD& win32Code, DWORD& specificCode)
{
    // Set first, so a missing or unreadable file leaves a service that reads as never started.
    win32Code = ERROR_SERVICE_NEVER_STARTED;
    specificCode = 0;
    const std::string path = StopFile(service);
    FILE* file = path.empty() ? nullptr : std::fopen(path.c_str(), "r");
    if (!file)
        return;
    unsigned a = 0;
    unsigned b = 0;
    // Ten digits are enough for the largest DWORD, 4294967295.
    if (std::fscanf(file, "%10u %10u", &a, &b) == 2) {
        win32Code = a;
        specificCode = b;
    }
    std::fclose(file);
}

SERVICE_STATUS_PROCESS Stopped(const ScObject& service)
{
    // Zeroing leaves the process id, the accepted controls and the wait hints at 0.
    SERVICE_STATUS_PROCESS status {};
    status.dwServiceType = service.type;
    status.dwCurrentState = SERVICE_STOPPED;
    ReadStopCodes(service.name, status.dwWin32ExitCode, status.dwServiceSpecificExitCode);
    return status;
}

void Fill(SERVICE_STATUS_PROCESS& out, const Reply& reply)
{
    // SERVICE_STATUS_PROCESS begins with the same members in the same order as SERVICE_STATUS, so
    // the copy fills its front and the two members after it are set by hand.
    std::memcpy(&out, &reply.status, sizeof reply.status);
    out.dwProcessId = reply.processId;
    out.dwServiceFlags = 0;
}

// The status of a service, live or from its last stop. running tells which.
bool CurrentStatus(const ScObject& service, SERVICE_STATUS_PROCESS& out, bool& running)
{
    Reply reply;
    switch (Ask(service.name, kQuery, 0, reply)) {
    case Asked::Answered:
        Fill(out, reply);
        running = true;
        return true;
    case Asked::NotRunning:
        out = Stopped(service);
        running = false;
        return true;
    case Asked::Failed:
        break;
    }
    return false;
}

// Asks the live process, since the registry holds no running state.
bool IsRunning(const std::string& name)
{
    Reply reply;
    return Ask(name, kQuery, 0, reply) == Asked::Answered;
}

// A key marked for deletion whose service no longer runs goes now (its stop was missed:
// the process was killed). True when the key is gone or was never there.
bool FinishDeletion(const std::string& key, const std::string& name)
{
    auto& store = RegistryStore::Instance();
    if (!store.KeyExists(key))
        return true;
    // The flag is read first, so an ordinary key is left alone without a call to its service.
    if (ReadDword(key, "DeleteFlag", 0) == 0 || IsRunning(name))
        return false;
    store.DeleteTree(key);
    // Looks again instead of trusting the call, so a tree that could not be removed still counts
    // as existing.
    return !store.KeyExists(key);
}

// ---- the command line ----

// Splits a command line as Windows does: the program up to a space, or between quotes;
// arguments with quotes and the doubling of backslashes before them.
std::vector<std::string> SplitCommandLine(const std::string& line)
{
    std::vector<std::string> words;
    size_t i = 0;
    const size_t n = line.size();
    while (i < n && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    // The program word has no backslash rule: quotes merely delimit it, and without a closing
    // quote it takes the rest of the line.
    std::string program;
    if (i < n && line[i] == '"') {
        const size_t end = line.find('"', i + 1);
        program = line.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
        i = end == std::string::npos ? n : end + 1;
    } else {
        while (i < n && line[i] != ' ' && line[i] != '\t')
            program += line[i++];
    }
    // Pushed even when empty, so the result has at least one element and StartServiceA may look at
    // words[0].
    words.push_back(program);
    for (;;) {
        while (i < n && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i >= n)
            break;
        std::string word;
        // Inside quotes blanks belong to the word: -n "a b" gives the two words -n and a b.
        bool quoted = false;
        while (i < n) {
            const char c = line[i];
            if ((c == ' ' || c == '\t') && !quoted)
                break;
            if (c == '\\') {
                // Backslashes are counted as a run because their meaning depends on whether a
                // quote follows it.
                size_t count = 0;
                while (i < n && line[i] == '\\') {
                    ++count;
                    ++i;
                }
                if (i < n && line[i] == '"') {
                    // Each pair before a quote yields one backslash. Three and a quote give one
                    // backslash and a literal quote; two and a quote give one backslash, and the
                    // quote is left for the next round, where it opens or closes quoting.
                    word.append(count / 2, '\\');
                    if (count % 2) {
                        word += '"';
                        ++i;
                    }
                } else {
                    word.append(count, '\\');
                }
            } else if (c == '"') {
                // A doubled quote inside quotes is one literal quote, and the word stays quoted.
                if (quoted && i + 1 < n && line[i + 1] == '"') {
                    word += '"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                word += c;
                ++i;
            }
        }
        // Reached for "" too, so an empty quoted argument is kept as an empty word.
        words.push_back(word);
    }
    return words;
}

// ---- the service process ----

struct Dispatcher {
    std::string name;
    DWORD type = SERVICE_WIN32_OWN_PROCESS;
    // Bound to the service's address; holding it is what makes the service count as running.
    int listenFd = -1;
    // Read and write end of a pipe that lets SetServiceStatus interrupt the dispatcher's poll from
    // another thread.
    int wake[2] = { -1, -1 };

    // SetServiceStatus's lock: the status, whether one was set, the handler, the start pipe.
    std::mutex lock;
    SERVICE_STATUS status {};
    // Until this is set, status holds zeros and queries get Pending's answer instead.
    bool reported = false;
    LPHANDLER_FUNCTION handler = nullptr;
    int startFd = -1;

    // Tells the starter, once, how the start went. Called with lock held.
    void Answer(char outcome)
    {
        if (startFd < 0)
            return;
        ssize_t ignored = ::write(startFd, &outcome, 1);
        (void)ignored;
        ::close(startFd);
        // Makes later calls do nothing, so only the first outcome reaches the starter.
        startFd = -1;
    }
    // The pipe does not block. If it is full the byte is lost, but the bytes already waiting wake
    // the dispatcher just as well.
    void Wake()
    {
        const char byte = 1;
        ssize_t ignored = ::write(wake[1], &byte, 1);
        (void)ignored;
    }
};

// The dispatcher of this process, once StartServiceCtrlDispatcherA has begun; never freed,
// since the service thread may still report after the dispatcher returned.
std::mutex g_dispatcherLock;
Dispatcher* g_dispatcher = nullptr;

Dispatcher* CurrentDispatcher()
{
    std::lock_guard<std::mutex> guard(g_dispatcherLock);
    return g_dispatcher;
}

// Matches a control with the accept bit the service put in its last status; a pause and a continue
// share one bit.
bool Accepts(DWORD control, DWORD accepted)
{
    switch (control) {
    case SERVICE_CONTROL_STOP:
        return accepted & SERVICE_ACCEPT_STOP;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
        return accepted & SERVICE_ACCEPT_PAUSE_CONTINUE;
    case SERVICE_CONTROL_PARAMCHANGE:
        return accepted & SERVICE_ACCEPT_PARAMCHANGE;
    case SERVICE_CONTROL_NETBINDADD:
    case SERVICE_CONTROL_NETBINDREMOVE:
    case SERVICE_CONTROL_NETBINDENABLE:
    case SERVICE_CONTROL_NETBINDDISABLE:
        return accepted & SERVICE_ACCEPT_NETBINDCHANGE;
    default:
        return true; // INTERROGATE and the service's own codes
    }
}

// The status a query sees before the service set one.
SERVICE_STATUS Pending(const Dispatcher& d)
{
    // No controls are accepted in this state, as the zeroed member tells the caller.
    SERVICE_STATUS status {};
    status.dwServiceType = d.type;
    status.dwCurrentState = SERVICE_START_PENDING;
    return status;
}

// Serves one connection: one request of the right size and kind from our own user, one
// reply. Anything else is dropped unanswered and changes nothing.
void Serve(Dispatcher& d, int fd)
{
    if (!PeerIsUs(fd))
        return;
    // Connections are served one at a time on the dispatcher's thread, so a silent client may hold
    // up the others for five seconds at most.
    const timeval limit { 5, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    Request request;
    // One byte longer than a request: a longer message is cut to the buffer, and without the spare
    // byte it would look exactly the right size.
    char buffer[sizeof request + 1];
    ssize_t got;
    do {
        got = ::recv(fd, buffer, sizeof buffer, 0);
    } while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(sizeof request))
        return;
    std::memcpy(&request, buffer, sizeof request);
    if (request.magic != kMagic || (request.kind != kQuery && request.kind != kControl))
        return;
    // Zeroed, so error is ERROR_SUCCESS unless a refusal below sets it.
    Reply reply {};
    reply.magic = kMagic;
    reply.processId = static_cast<uint32_t>(::getpid());
    LPHANDLER_FUNCTION handler = nullptr;
    {
        std::lock_guard<std::mutex> guard(d.lock);
        reply.status = d.reported ? d.status : Pending(d);
        if (request.kind == kControl) {
            const DWORD state = d.status.dwCurrentState;
            // A control needs a reported status, a handler and a service that is neither starting
            // nor ending; only then are the accept bits consulted.
            if (!d.reported || !d.handler || state == SERVICE_STOPPED || state == SERVICE_START_PENDING
                || state == SERVICE_STOP_PENDING)
                reply.error = ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
            else if (!Accepts(request.control, d.status.dwControlsAccepted))
                reply.error = ERROR_INVALID_SERVICE_CONTROL;
            else
                handler = d.handler;
        }
    }
    // Called with the lock free, because a handler normally calls SetServiceStatus, which takes
    // the same lock and would otherwise wait forever.
    if (handler) {
        handler(request.control);
        std::lock_guard<std::mutex> guard(d.lock);
        // Read again, so the caller sees the state the handler left, for example
        // SERVICE_STOP_PENDING after a stop.
        reply.status = d.status;
    }
    ::send(fd, &reply, sizeof reply, MSG_NOSIGNAL);
}

bool IsStopped(Dispatcher& d)
{
    std::lock_guard<std::mutex> guard(d.lock);
    // reported is tested as well because a fresh status holds zeros, not a state.
    return d.reported && d.status.dwCurrentState == SERVICE_STOPPED;
}

// The start pipe StartServiceA gave this process, or -1.
int TakeStartPipe()
{
    const char* text = std::getenv("LUMAGRAB_SERVICE_START_FD");
    int fd = -1;
    if (text && std::strcmp(text, "3") == 0) {
        struct stat info;
        // The variable alone proves nothing: descriptor 3 must really be a pipe before it is
        // written to and closed as one.
        if (::fstat(kStartFd, &info) == 0 && S_ISFIFO(info.st_mode)) {
            fd = kStartFd;
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    // What this process starts must not take the pipe for its own.
    ::unsetenv("LUMAGRAB_SERVICE_START_FD");
    return fd;
}

} // namespace

} // namespace win32

using win32::ScObject;

SC_HANDLE OpenSCManagerA(LPCSTR machineName, LPCSTR databaseName, DWORD desiredAccess)
{
    if (machineName && *machineName) {
        win32::Gap("OpenSCManagerA", "other machines are");
        return nullptr;
    }
    // A null name means the active database, the only one there is.
    if (databaseName && win32::Lower(databaseName) != win32::Lower(SERVICES_ACTIVE_DATABASEA)) {
        SetLastError(ERROR_DATABASE_DOES_NOT_EXIST);
        return nullptr;
    }
    auto& store = win32::RegistryStore::Instance();
    // The key and the folder for stop codes are made here, so a store that cannot be written shows
    // up on opening rather than in a later call.
    if ((!store.KeyExists(win32::kServicesKey) && store.CreateKey(win32::kServicesKey) != ERROR_SUCCESS)
        || win32::RunFolder("services").empty()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    auto object = std::make_shared<ScObject>();
    object->manager = true;
    object->access = win32::ManagerAccess(desiredAccess);
    SC_HANDLE handle = win32::NewHandle(std::move(object));
    // Clears what the checks before it may have left behind; the other opening calls do the same.
    SetLastError(ERROR_SUCCESS);
    return handle;
}

SC_HANDLE CreateServiceA(SC_HANDLE manager, LPCSTR serviceName, LPCSTR displayName, DWORD desiredAccess,
    DWORD serviceType, DWORD startType, DWORD errorControl, LPCSTR binaryPathName, LPCSTR loadOrderGroup,
    LPDWORD tagId, LPCSTR dependencies, LPCSTR serviceStartName, LPCSTR /*password: never kept*/)
{
    auto scm = win32::Lookup(manager, true);
    if (!scm || !win32::Allowed(*scm, SC_MANAGER_CREATE_SERVICE))
        return nullptr;
    if (!win32::ValidName(serviceName) || (displayName && std::strlen(displayName) > 256)) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    // The interactive flag may accompany either kind, so it is masked out for the tests; the full
    // serviceType is what gets stored.
    const DWORD kind = serviceType & ~static_cast<DWORD>(SERVICE_INTERACTIVE_PROCESS);
    if (kind == SERVICE_KERNEL_DRIVER || kind == SERVICE_FILE_SYSTEM_DRIVER) {
        win32::Gap("CreateServiceA", "driver services are");
        return nullptr;
    }
    // Start types below SERVICE_AUTO_START are for drivers. A tag has meaning only within a
    // load-order group, so asking for one is refused too.
    if ((kind != SERVICE_WIN32_OWN_PROCESS && kind != SERVICE_WIN32_SHARE_PROCESS)
        || startType < SERVICE_AUTO_START || startType > SERVICE_DISABLED
        || errorControl > SERVICE_ERROR_CRITICAL || !binaryPathName || !*binaryPathName || tagId) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if ((loadOrderGroup && *loadOrderGroup) || (dependencies && *dependencies)) {
        win32::Gap("CreateServiceA", "load-order groups and dependencies are");
        return nullptr;
    }
    if (serviceStartName && win32::Lower(serviceStartName) != "localsystem"
        && win32::Lower(serviceStartName) != ".\\localsystem") {
        std::fprintf(stderr, "CreateServiceA: accounts other than LocalSystem are not supported\n");
        SetLastError(ERROR_INVALID_SERVICE_ACCOUNT);
        return nullptr;
    }
    const std::string name = serviceName;
    const std::string display = displayName && *displayName ? displayName : name;
    const std::string key = win32::KeyOf(name);
    auto& store = win32::RegistryStore::Instance();

    // Also clears away a deleted service whose process has ended, so its name can be used again at
    // once.
    if (!win32::FinishDeletion(key, name)) {
        // The flag tells a service still running after its deletion from one that simply exists.
        SetLastError(
            win32::ReadDword(key, "DeleteFlag", 0) ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS);
        return nullptr;
    }
    std::vector<std::string> others;
    store.EnumerateSubkeys(win32::kServicesKey, others);
    for (const std::string& other : others) {
        win32::RegistryValue shown;
        const bool hasDisplay = store.GetValue(win32::KeyOf(other), "DisplayName", shown) == ERROR_SUCCESS
            && !shown.data.empty();
        // The new display name must differ from every other service's key name and display name,
        // ignoring case; an entry with the new service's own name is skipped.
        if (win32::Lower(other) != win32::Lower(name)
            && (win32::Lower(other) == win32::Lower(display)
                || (hasDisplay && win32::Lower(shown.Text()) == win32::Lower(display)))) {
            SetLastError(ERROR_DUPLICATE_SERVICE_NAME);
            return nullptr;
        }
    }
    bool created = false;
    LONG status = store.CreateKey(key, &created);
    if (status != ERROR_SUCCESS) {
        SetLastError(win32::StoreError(status));
        return nullptr;
    }
    // Another process may have created the key since the check above. Only the one that really
    // created it goes on, so neither overwrites the other's values.
    if (!created) {
        SetLastError(ERROR_SERVICE_EXISTS);
        return nullptr;
    }
    const std::pair<const char*, win32::RegistryValue> values[] = {
        { "Type", win32::RegistryValue::Dword(serviceType) },
        { "Start", win32::RegistryValue::Dword(startType) },
        { "ErrorControl", win32::RegistryValue::Dword(errorControl) },
        { "ImagePath", win32::RegistryValue::String(binaryPathName, REG_EXPAND_SZ) },
        { "DisplayName", win32::RegistryValue::String(display) },
        { "ObjectName", win32::RegistryValue::String("LocalSystem") },
    };
    for (const auto& [valueName, value] : values) {
        status = store.SetValue(key, valueName, value);
        if (status != ERROR_SUCCESS) {
            // A half-written service would look like a real one, so the whole key goes if any
            // value fails.
            store.DeleteTree(key);
            SetLastError(win32::StoreError(status));
            return nullptr;
        }
    }
    auto object = std::make_shared<ScObject>();
    object->access = win32::ServiceAccess(desiredAccess);
    object->name = name;
    object->type = serviceType;
    SC_HANDLE handle = win32::NewHandle(std::move(object));
    SetLastError(ERROR_SUCCESS);
    return handle;
}

SC_HANDLE OpenServiceA(SC_HANDLE manager, LPCSTR serviceName, DWORD desiredAccess)
{
    if (!win32::Lookup(manager, true))
        return nullptr;
    if (!win32::ValidName(serviceName)) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    const std::string key = win32::KeyOf(serviceName);
    auto& store = win32::RegistryStore::Instance();
    // A key marked for deletion whose process has ended is removed here and reported as absent;
    // one whose process still runs can be opened.
    if (!store.KeyExists(key) || win32::FinishDeletion(key, serviceName)) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return nullptr;
    }
    // The name as the database spells it: the socket and stop codes go by it.
    std::vector<std::string> names;
    store.EnumerateSubkeys(win32::kServicesKey, names);
    // Kept as the caller wrote it if the listing has no match.
    std::string stored = serviceName;
    for (const std::string& name : names)
        if (win32::Lower(name) == win32::Lower(stored))
            stored = name;
    auto object = std::make_shared<ScObject>();
    object->access = win32::ServiceAccess(desiredAccess);
    object->name = stored;
    object->type = win32::ReadDword(key, "Type", SERVICE_WIN32_OWN_PROCESS);
    SC_HANDLE handle = win32::NewHandle(std::move(object));
    SetLastError(ERROR_SUCCESS);
    return handle;
}

BOOL CloseServiceHandle(SC_HANDLE handle)
{
    // Removing the entry ends the handle at once, while a call already under way keeps its object
    // through its own reference.
    std::lock_guard<std::mutex> guard(win32::g_handlesLock);
    if (win32::Handles().erase(reinterpret_cast<uintptr_t>(handle)) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

BOOL DeleteService(SC_HANDLE service)
{
    auto object = win32::Lookup(service, false);
    if (!object || !win32::Allowed(*object, DELETE))
        return FALSE;
    const std::string key = win32::KeyOf(object->name);
    auto& store = win32::RegistryStore::Instance();
    // A key that has vanished since the handle was opened gets the same error as one already
    // marked.
    if (!store.KeyExists(key) || win32::ReadDword(key, "DeleteFlag", 0) != 0) {
        SetLastError(ERROR_SERVICE_MARKED_FOR_DELETE);
        return FALSE;
    }
    SERVICE_STATUS_PROCESS status;
    bool running = false;
    if (!win32::CurrentStatus(*object, status, running))
        return FALSE;
    // A live service keeps its key and gets the mark; its dispatcher removes the key when it
    // stops, or FinishDeletion does so later. Otherwise the key goes now.
    const LONG result = running && status.dwCurrentState != SERVICE_STOPPED
        ? store.SetValue(key, "DeleteFlag", win32::RegistryValue::Dword(1))
        : store.DeleteTree(key);
    if (result != ERROR_SUCCESS) {
        SetLastError(win32::StoreError(result));
        return FALSE;
    }
    return TRUE;
}

BOOL StartServiceA(SC_HANDLE service, DWORD numServiceArgs, LPCSTR* /*serviceArgVectors*/)
{
    auto object = win32::Lookup(service, false);
    if (!object || !win32::Allowed(*object, SERVICE_START))
        return FALSE;
    if (numServiceArgs != 0) {
        win32::Gap("StartServiceA", "start arguments are");
        return FALSE;
    }
    const std::string key = win32::KeyOf(object->name);
    auto& store = win32::RegistryStore::Instance();
    if (!store.KeyExists(key)) {
        SetLastError(ERROR_SERVICE_MARKED_FOR_DELETE);
        return FALSE;
    }
    if (win32::ReadDword(key, "DeleteFlag", 0) != 0) {
        // The start is refused either way; this only uses the occasion to remove a key whose
        // service has ended.
        win32::FinishDeletion(key, object->name);
        SetLastError(ERROR_SERVICE_MARKED_FOR_DELETE);
        return FALSE;
    }
    if (win32::ReadDword(key, "Start", SERVICE_DEMAND_START) == SERVICE_DISABLED) {
        SetLastError(ERROR_SERVICE_DISABLED);
        return FALSE;
    }
    const DWORD type = win32::ReadDword(key, "Type", SERVICE_WIN32_OWN_PROCESS);
    if (!(type & SERVICE_WIN32)) {
        win32::Gap("StartServiceA", "driver services are");
        return FALSE;
    }
    // An early answer for the usual case. Two starts may both pass it, and then the bind in the
    // dispatcher decides and the loser sends 'A'.
    if (win32::IsRunning(object->name)) {
        SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
        return FALSE;
    }
    win32::RegistryValue image;
    if (store.GetValue(key, "ImagePath", image) != ERROR_SUCCESS || image.Text().empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    // For example "/opt/my app/svc" -v gives the program /opt/my app/svc and the argument -v.
    std::vector<std::string> words = win32::SplitCommandLine(image.Text());
    // No search path and no current folder: the program is named whole.
    if (words[0].empty() || words[0][0] != '/') {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    if (::access(words[0].c_str(), X_OK) != 0) {
        SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
        return FALSE;
    }

    // Everything the child needs is made before the fork: after it, only calls that are
    // safe in a child of a threaded process.
    std::vector<std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string text = *entry;
        // Inherited copies are dropped, since with two entries of one name getenv would find the
        // older one first.
        if (text.rfind("LUMAGRAB_SERVICE_NAME=", 0) == 0 || text.rfind("LUMAGRAB_SERVICE_START_FD=", 0) == 0
            || text.rfind("LUMAGRAB_ROOT=", 0) == 0)
            continue;
        environment.push_back(text);
    }
    // The absolute root gives the service the same hash, and so the same socket name and stop
    // file, as its starter.
    environment.push_back("LUMAGRAB_ROOT=" + win32::AbsoluteRoot());
    environment.push_back("LUMAGRAB_SERVICE_NAME=" + object->name);
    environment.push_back("LUMAGRAB_SERVICE_START_FD=" + std::to_string(win32::kStartFd));
    // These pointers lead into the strings of environment, which must not change or grow until the
    // fork; argv and words are tied the same way.
    std::vector<char*> envp;
    for (auto& text : environment)
        envp.push_back(text.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    int pipe[2];
    // O_CLOEXEC keeps both ends out of programs that other threads start meanwhile; an extra write
    // end held there would hide the end of the pipe.
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        SetLastError(win32::ErrorFromErrno(errno));
        return FALSE;
    }
    const pid_t first = ::fork();
    if (first == 0) {
        ::setsid();
        // The first child leads the new session and exits at once. The second is adopted by the
        // system, so the caller has no service process to reap, and as no session leader it cannot
        // gain a terminal by opening one.
        const pid_t second = ::fork();
        if (second != 0)
            ::_exit(second < 0 ? 1 : 0);
        // The signal mask survives execve, so without this the service would start with the
        // signals the calling thread had blocked.
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        const int null = ::open("/dev/null", O_RDWR);
        if (null < 0)
            ::_exit(127);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        // dup2 onto the same number does nothing and would leave the close-on-exec flag set, so
        // the flag is cleared by hand; a real copy comes without it.
        if (pipe[1] == win32::kStartFd)
            ::fcntl(win32::kStartFd, F_SETFD, 0);
        else
            ::dup2(pipe[1], win32::kStartFd);
        ::close_range(win32::kStartFd + 1, ~0u, 0);
        // Leaves the caller's current folder, which the service would otherwise keep in use.
        if (::chdir("/") != 0)
            ::_exit(127);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(pipe[1]);
    if (first < 0) {
        ::close(pipe[0]);
        SetLastError(win32::ErrorFromErrno(errno));
        return FALSE;
    }
    // The first child ends at once; the service is nobody's child.
    while (::waitpid(first, nullptr, 0) < 0 && errno == EINTR) { }

    const auto deadline
        = std::chrono::steady_clock::now() + std::chrono::milliseconds(win32::kStartTimeoutMs);
    // 'R' for running, 'A' for already running, 'E' for another failure, and 0 when nothing came.
    char outcome = 0;
    for (;;) {
        // Worked out again on each round, so interruptions by signals cannot stretch the total
        // wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            break;
        pollfd wait { pipe[0], POLLIN, 0 };
        // Also returns when the last write end closes, so a program that failed to start or ended
        // early does not cost the full timeout. That needs the parent's own write end closed, as
        // done above.
        const int ready = ::poll(&wait, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready > 0) {
            ssize_t got;
            do {
                got = ::read(pipe[0], &outcome, 1);
            } while (got < 0 && errno == EINTR);
            // End of the pipe or a read error: the process went without answering.
            if (got != 1)
                outcome = 0;
        }
        break;
    }
    ::close(pipe[0]);
    if (outcome == 'R')
        return TRUE;
    // 'E', a closed pipe and a real timeout all end in the same error. After a timeout the process
    // is left alone and may still come up.
    SetLastError(outcome == 'A' ? ERROR_SERVICE_ALREADY_RUNNING : ERROR_SERVICE_REQUEST_TIMEOUT);
    return FALSE;
}

BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status)
{
    auto object = win32::Lookup(service, false);
    if (!object)
        return FALSE;
    // Leaves the standard codes up to SERVICE_CONTROL_NETBINDDISABLE, without shutdown, and the
    // service's own codes 128 to 255.
    if (!status || control == 0 || control == SERVICE_CONTROL_SHUTDOWN
        || (control > SERVICE_CONTROL_NETBINDDISABLE && control < 128) || control > 255) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Pause, continue and the remaining standard codes need this right; stop, interrogate and own
    // codes have theirs.
    DWORD right = SERVICE_PAUSE_CONTINUE;
    if (control == SERVICE_CONTROL_STOP)
        right = SERVICE_STOP;
    else if (control == SERVICE_CONTROL_INTERROGATE)
        right = SERVICE_INTERROGATE;
    else if (control >= 128)
        right = SERVICE_USER_DEFINED_CONTROL;
    if (!win32::Allowed(*object, right))
        return FALSE;
    win32::Reply reply;
    switch (win32::Ask(object->name, win32::kControl, control, reply)) {
    case win32::Asked::Failed:
        return FALSE;
    case win32::Asked::NotRunning: {
        // The caller still gets a filled status, with the codes of the last stop, although the
        // call fails.
        const SERVICE_STATUS_PROCESS stopped = win32::Stopped(*object);
        std::memcpy(status, &stopped, sizeof *status);
        SetLastError(ERROR_SERVICE_NOT_ACTIVE);
        return FALSE;
    }
    case win32::Asked::Answered:
        break;
    }
    *status = reply.status;
    // The status has been handed over before this, so a refused control also shows the state that
    // caused the refusal.
    if (reply.error != ERROR_SUCCESS) {
        SetLastError(reply.error);
        return FALSE;
    }
    return TRUE;
}

BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status)
{
    SERVICE_STATUS_PROCESS full;
    DWORD needed = 0;
    if (!status) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Handle, right and state are all checked in there; only the null test is done here.
    if (!QueryServiceStatusEx(
            service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&full), sizeof full, &needed))
        return FALSE;
    // Takes the front of the larger structure, which is laid out like SERVICE_STATUS.
    std::memcpy(status, &full, sizeof *status);
    return TRUE;
}

BOOL QueryServiceStatusEx(
    SC_HANDLE service, DWORD infoLevel, LPBYTE buffer, DWORD bufferSize, LPDWORD bytesNeeded)
{
    auto object = win32::Lookup(service, false);
    if (!object || !win32::Allowed(*object, SERVICE_QUERY_STATUS))
        return FALSE;
    if (infoLevel != SC_STATUS_PROCESS_INFO) {
        SetLastError(ERROR_INVALID_LEVEL);
        return FALSE;
    }
    if (!bytesNeeded) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *bytesNeeded = sizeof(SERVICE_STATUS_PROCESS);
    // The needed size is already stored, so a caller may pass a null buffer first to learn it.
    if (!buffer || bufferSize < sizeof(SERVICE_STATUS_PROCESS)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    SERVICE_STATUS_PROCESS status;
    bool running = false;
    if (!win32::CurrentStatus(*object, status, running))
        return FALSE;
    // Copied as bytes, since the caller's buffer need not be aligned for the structure.
    std::memcpy(buffer, &status, sizeof status);
    return TRUE;
}

BOOL StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* serviceStartTable)
{
    if (!serviceStartTable || !serviceStartTable[0].lpServiceName || !serviceStartTable[0].lpServiceProc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // StartServiceA sets this variable; a program run by hand lacks it and learns that it is not
    // running as a service.
    const char* started = std::getenv("LUMAGRAB_SERVICE_NAME");
    if (!started || !*started) {
        SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> guard(win32::g_dispatcherLock);
        // One dispatcher per process for its whole life: g_dispatcher is never reset, so a second
        // call fails even after the first has returned.
        if (win32::g_dispatcher) {
            SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
            return FALSE;
        }
        win32::g_dispatcher = new win32::Dispatcher;
    }
    win32::Dispatcher& d = *win32::CurrentDispatcher();
    d.name = started;
    // Taken before anything that can fail, so the errors below can be sent to the starter.
    d.startFd = win32::TakeStartPipe();
    d.type = win32::ReadDword(win32::KeyOf(d.name), "Type", SERVICE_WIN32_OWN_PROCESS);

    // The entry of the started service; an own-process service's one entry whatever its name.
    size_t count = 0;
    const SERVICE_TABLE_ENTRYA* entry = nullptr;
    for (; serviceStartTable[count].lpServiceName; ++count)
        if (win32::Lower(serviceStartTable[count].lpServiceName) == win32::Lower(d.name))
            entry = &serviceStartTable[count];
    // With a single entry there is no doubt which one is meant; a shared process must match by
    // name.
    if (!entry && count == 1 && (d.type & SERVICE_WIN32_OWN_PROCESS))
        entry = &serviceStartTable[0];
    // Answers the starter so that it need not wait for the timeout. The last error is set after
    // that, so the pipe calls cannot disturb it.
    auto fail = [&](DWORD error, char outcome) {
        std::lock_guard<std::mutex> guard(d.lock);
        d.Answer(outcome);
        SetLastError(error);
        return FALSE;
    };
    if (!entry || !entry->lpServiceProc)
        return fail(ERROR_SERVICE_NOT_IN_EXE, 'E');

    d.listenFd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    socklen_t length;
    const sockaddr_un address = win32::SocketAddress(d.name, length);
    // The kernel lets one socket hold the name, so this bind is what keeps a service from running
    // twice.
    if (d.listenFd < 0 || ::bind(d.listenFd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        const bool taken = errno == EADDRINUSE;
        if (d.listenFd >= 0)
            ::close(d.listenFd);
        return fail(taken ? ERROR_SERVICE_ALREADY_RUNNING : win32::ErrorFromErrno(errno), taken ? 'A' : 'E');
    }
    // Listening begins before the service's main function runs, so a starter that gets 'R' can
    // query right away. The pipe does not block, which ends the draining loop below once it is
    // empty.
    if (::listen(d.listenFd, 16) != 0 || ::pipe2(d.wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::close(d.listenFd);
        return fail(win32::ErrorFromErrno(errno), 'E');
    }
    // Should the process be killed, it will have stopped this way.
    win32::WriteStopCodes(d.name, ERROR_PROCESS_ABORTED, 0);

    std::string argument = d.name;
    const LPSERVICE_MAIN_FUNCTIONA main = entry->lpServiceProc;
    // The thread owns its copy of the name, and mutable gives the service a writable argv. It is
    // detached because the main function may still be running when the dispatcher returns.
    std::thread([&d, main, argument]() mutable {
        char* argv[] = { argument.data(), nullptr };
        main(1, argv);
        // A service that returns without a status still answers its starter.
        std::lock_guard<std::mutex> guard(d.lock);
        d.Answer('R');
    }).detach();

    // The state is tested before each wait and SetServiceStatus wakes the poll after a stop, so a
    // stop reported between test and wait is not missed.
    while (!win32::IsStopped(d)) {
        pollfd waits[2] = { { d.listenFd, POLLIN, 0 }, { d.wake[0], POLLIN, 0 } };
        if (::poll(waits, 2, -1) < 0)
            continue;
        // Emptied so that an old wake-up does not make the next poll return at once.
        if (waits[1].revents) {
            char drain[16];
            while (::read(d.wake[0], drain, sizeof drain) > 0) { }
        }
        if (waits[0].revents & POLLIN) {
            const int connection = ::accept4(d.listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection >= 0) {
                win32::Serve(d, connection);
                ::close(connection);
            }
        }
    }
    SERVICE_STATUS last;
    {
        std::lock_guard<std::mutex> guard(d.lock);
        // Copied under the lock because the service's thread may still be reporting.
        last = d.status;
    }
    // The codes are on disk before the socket goes, so a query always finds one or the other.
    win32::WriteStopCodes(d.name, last.dwWin32ExitCode, last.dwServiceSpecificExitCode);
    const std::string key = win32::KeyOf(d.name);
    // Finishes a DeleteService made while the service ran. The socket closes only afterwards, so
    // until then the name still counts as taken.
    if (win32::ReadDword(key, "DeleteFlag", 0) != 0)
        win32::RegistryStore::Instance().DeleteTree(key);
    ::close(d.listenFd);
    d.listenFd = -1;
    return TRUE;
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerA(LPCSTR serviceName, LPHANDLER_FUNCTION handler)
{
    win32::Dispatcher* d = win32::CurrentDispatcher();
    if (!d) {
        SetLastError(ERROR_SERVICE_NOT_IN_EXE);
        return nullptr;
    }
    if (!handler || !serviceName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // An own-process service is the process's only one: Windows does not check its name.
    if (!(d->type & SERVICE_WIN32_OWN_PROCESS) && win32::Lower(serviceName) != win32::Lower(d->name)) {
        SetLastError(ERROR_SERVICE_NOT_IN_EXE);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(d->lock);
    d->handler = handler;
    // The handle is the dispatcher's own address; SetServiceStatus accepts nothing else.
    return reinterpret_cast<SERVICE_STATUS_HANDLE>(d);
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE statusHandle, LPSERVICE_STATUS status)
{
    win32::Dispatcher* d = win32::CurrentDispatcher();
    if (!d || statusHandle != reinterpret_cast<SERVICE_STATUS_HANDLE>(d)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The valid states are consecutive, from SERVICE_STOPPED to SERVICE_PAUSED, so two comparisons
    // cover them.
    if (!status || status->dwCurrentState < SERVICE_STOPPED || status->dwCurrentState > SERVICE_PAUSED) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    bool stopped;
    {
        std::lock_guard<std::mutex> guard(d->lock);
        d->status = *status;
        d->reported = true;
        // The first status of any state, even SERVICE_START_PENDING, releases the waiting starter;
        // later ones find the pipe already closed.
        d->Answer('R');
        stopped = status->dwCurrentState == SERVICE_STOPPED;
    }
    // Only a stop has to reach the dispatcher at once; other states are picked up by the next
    // query. Waking it after the lock is released lets it read the status without waiting.
    if (stopped)
        d->Wake();
    return TRUE;
}
