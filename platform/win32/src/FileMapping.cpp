// Sections over POSIX shared memory (named) or a memory file (unnamed), and their views.
#include <win32/FileMapping.h>

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <win32/Errors.h>
#include <win32/FileSystem.h>
#include <win32/HandleTable.h>
#include <win32/Security.h>

#include "RunFolder.h"

namespace win32 {

namespace {

// View offsets must be multiples of this, as on Windows: 0x20000 is accepted, 0x18000 is not.
// mmap() itself only asks for multiples of the host's page size.
constexpr uint64_t kViewAlignment = 64 * 1024;

// One section in this process, shared by its handles and views. A named one holds a
// shared flock on its object for as long as it lives.
class Section : public KernelObject {
public:
    const char* TypeName() const override { return "Section"; }
    ~Section() override;

    // Owned by the section and closed in its destructor. For a named section this descriptor also
    // carries the shared flock that tells other processes the object is in use.
    int fd = -1;
    // The size in bytes that was asked for at creation, or the object's length when it was opened.
    // MapViewOfFile() checks ranges against it.
    uint64_t size = 0;
    bool writable = true;
    std::string hostName; // empty for an unnamed section
};

// A handle: the section and the rights it was opened with.
class SectionHandle : public KernelObject {
public:
    // Each open makes a new SectionHandle, so handles with different rights can share one Section.
    // The section lives until its last handle and last view are gone.
    SectionHandle(std::shared_ptr<Section> section, DWORD access)
        : section(std::move(section))
        , access(access)
    {
    }
    const char* TypeName() const override { return "Section"; }
    const std::shared_ptr<Section> section;
    const DWORD access;
};

// The exclusive flock of "<root>/run/sections.lock", held while names are created, opened
// and removed, so that finding a section unheld and removing it is one step.
class SectionsLock {
public:
    // Waits until the lock is free. On failure the object exists without the lock, so callers must
    // test Held(). Every instance opens the file anew, so two of them exclude each other even
    // within one process.
    SectionsLock()
    {
        const std::string run = RunFolder();
        if (run.empty())
            return;
        fd_ = ::open((run + "/sections.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) {
            SetLastError(ErrorFromErrno(errno));
            return;
        }
        // A signal can interrupt the wait; only that case is retried. Any other error closes the
        // descriptor, so that Held() returns false.
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                SetLastError(ErrorFromErrno(errno));
                ::close(fd_);
                fd_ = -1;
                return;
            }
        }
    }
    ~SectionsLock()
    {
        // Closing the descriptor also releases the flock. The lock file itself stays in place for
        // the next user.
        if (fd_ >= 0)
            ::close(fd_);
    }
    SectionsLock(const SectionsLock&) = delete;
    SectionsLock& operator=(const SectionsLock&) = delete;
    bool Held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

Section::~Section()
{
    if (fd >= 0 && !hostName.empty()) {
        // The last holder removes the name. Without the lock the object stays; nobody
        // holds it, so the next creator or opener finds it unheld and replaces it.
        SectionsLock lock;
        // Turning the shared flock into an exclusive one succeeds only if no other process holds
        // the object. If it is refused, the name stays for the remaining holders.
        if (lock.Held() && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            struct stat mine, named;
            const int again = ::shm_open(hostName.c_str(), O_RDONLY, 0);
            if (again >= 0) {
                // The name may meanwhile belong to a newer object. Only when device and inode
                // match is it still this section's own and may be unlinked.
                if (::fstat(fd, &mine) == 0 && ::fstat(again, &named) == 0 && mine.st_ino == named.st_ino
                    && mine.st_dev == named.st_dev)
                    ::shm_unlink(hostName.c_str());
                ::close(again);
            }
        }
    }
    if (fd >= 0)
        ::close(fd);
}

// Holding the section lets a view outlive the handle it was mapped from. The length is kept
// because UnmapViewOfFile() receives only an address, while munmap() needs both.
struct View {
    std::shared_ptr<Section> section;
    size_t length;
};

// Guards the map returned by Views(), which is keyed by the address each view starts at.
std::mutex g_viewsLock;
std::map<const void*, View>& Views()
{
    // Allocated once and never destroyed, so views can still be unmapped while other static
    // objects are being torn down at exit.
    static auto* views = new std::map<const void*, View>;
    return *views;
}

// Removes one prefix at most, matching case: "Global\Frame" and "Local\Frame" both give "Frame".
// In "Global\Local\x" the second prefix remains, and CheckedHostName() rejects it for its
// backslash.
std::string Canonical(const std::string& name)
{
    for (const char* prefix : { "Global\\", "Local\\" }) {
        const std::string p = prefix;
        if (name.compare(0, p.size(), p) == 0)
            return name.substr(p.size());
    }
    return name;
}

// Builds the shared memory name from the user id, RootHash() and the escaped section name, so
// equal names of different users do not meet.
std::string HostName(const std::string& canonical)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    for (unsigned char c : canonical) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_'
            || c == '-') {
            escaped += static_cast<char>(c);
        } else {
            // The percent sign is itself escaped, so two different names never give the same
            // result. "My Frame/1" becomes "My%20Frame%2F1".
            escaped += '%';
            escaped += kHex[c >> 4];
            escaped += kHex[c & 15];
        }
    }
    return "/lumagrab-" + std::to_string(::getuid()) + "-" + RootHash() + "-" + escaped;
}

// Checks a section name; the host's name for it, or empty with GetLastError() set.
std::string CheckedHostName(const std::string& name)
{
    const std::string canonical = Canonical(name);
    if (canonical.find('\\') != std::string::npos) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return {};
    }
    std::string host = HostName(canonical);
    // The host's limit applies to the name without its leading slash. Escaping turns one byte into
    // three, so a name well below MAX_PATH can still be too long here.
    if (name.size() >= MAX_PATH || host.size() - 1 > NAME_MAX) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return {};
    }
    return host;
}

// Opens the live object called host. nullptr with ERROR_FILE_NOT_FOUND when there is none
// or nobody holds it (then it is removed). Call under SectionsLock.
std::shared_ptr<Section> OpenExisting(const std::string& host)
{
    int fd = ::shm_open(host.c_str(), O_RDWR | O_NOFOLLOW, 0);
    // A section created read-only has mode 0400, so opening it for writing is refused even to its
    // owner. It is then opened for reading only.
    if (fd < 0 && errno == EACCES)
        fd = ::shm_open(host.c_str(), O_RDONLY | O_NOFOLLOW, 0);
    if (fd < 0) {
        SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ErrorFromErrno(errno));
        return nullptr;
    }
    struct stat info;
    // An object of another user is refused even if its permissions would let this process open it.
    if (::fstat(fd, &info) != 0 || info.st_uid != ::getuid()) {
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // Every live section holds a shared flock, so getting the exclusive one proves that nobody
    // uses the object. SectionsLock keeps a newly created object from being seen here before it
    // has taken its own.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // Its holders ended without letting go (killed): it no longer exists.
        ::shm_unlink(host.c_str());
        ::close(fd);
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    // From here on this process counts as a holder, and others will not remove the object.
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        SetLastError(ErrorFromErrno(errno));
        ::close(fd);
        return nullptr;
    }
    auto section = std::make_shared<Section>();
    section->fd = fd;
    section->size = static_cast<uint64_t>(info.st_size);
    // The owner's write bit carries the creator's choice of protection to other processes: 0600
    // for read-write sections, 0400 for read-only ones.
    section->writable = (info.st_mode & S_IWUSR) != 0;
    section->hostName = host;
    return section;
}

// Creates the object called host (or opens it: existed). Call under SectionsLock.
std::shared_ptr<Section> CreateNamedSection(
    const std::string& host, uint64_t size, bool writable, bool& existed)
{
    existed = false;
    // Tries to create first and opens only if the name is taken. If OpenExisting() finds the
    // object unheld and removes it, the next round creates a new one.
    for (;;) {
        // The mode applies to later opens only. This descriptor is writable even with 0400, which
        // ftruncate() needs to set the size of a read-only section.
        const int fd
            = ::shm_open(host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, writable ? 0600 : 0400);
        if (fd >= 0) {
            auto section = std::make_shared<Section>();
            section->fd = fd;
            section->size = size;
            section->writable = writable;
            // A new object has length 0 and must be sized before it can be used. A size of 2^63 or
            // more turns negative as off_t, fails with EINVAL and is reported as
            // ERROR_NOT_ENOUGH_MEMORY.
            if (::ftruncate(fd, static_cast<off_t>(size)) != 0 || ::flock(fd, LOCK_SH) != 0) {
                SetLastError(
                    errno == EFBIG || errno == EINVAL ? ERROR_NOT_ENOUGH_MEMORY : ErrorFromErrno(errno));
                ::shm_unlink(host.c_str());
                return nullptr;
            }
            // Set only after everything has succeeded. On the failure path above the name is still
            // empty, so the destructor merely closes the descriptor and does not ask for
            // SectionsLock, which the caller already holds.
            section->hostName = host;
            return section;
        }
        if (errno != EEXIST) {
            SetLastError(errno == ENAMETOOLONG ? ERROR_FILENAME_EXCED_RANGE : ErrorFromErrno(errno));
            return nullptr;
        }
        auto section = OpenExisting(host);
        if (section) {
            // An existing section keeps its own size and protection; the arguments of this call
            // have no effect on it.
            existed = true;
            return section;
        }
        // Only ERROR_FILE_NOT_FOUND means the name is free again. Other errors would come back on
        // every round, so they end the loop.
        if (GetLastError() != ERROR_FILE_NOT_FOUND)
            return nullptr;
        // It was unheld and is gone now: create it afresh.
    }
}

// The section of this process called name; when the process has none, the one `get` makes
// or opens on the host (under SectionsLock), setting existed when it was there already.
std::shared_ptr<Section> NamedSection(
    const std::string& name, const std::function<std::shared_ptr<Section>(bool& existed)>& get, bool& existed)
{
    auto& named = NamedObjects::Instance();
    // A section this process already has is shared without touching the host object, so
    // SectionsLock is not needed for it.
    std::shared_ptr<KernelObject> found = named.Find(name);
    existed = found != nullptr;
    if (!found) {
        SectionsLock lock;
        if (!lock.Held())
            return nullptr;
        std::shared_ptr<Section> made = get(existed);
        if (!made)
            return nullptr;
        // Another thread of this process may have got there meanwhile: one object per name.
        bool raced = false;
        found = named.FindOrCreate(
            name, [&]() -> std::shared_ptr<KernelObject> { return made; }, raced);
        // The section counts as existing if either the host or another thread of this process had
        // it first.
        existed = existed || raced;
    }
    // Names are shared with the other kinds of kernel objects, so the one found need not be a
    // section.
    auto section = std::dynamic_pointer_cast<Section>(found);
    if (!section)
        SetLastError(ERROR_INVALID_HANDLE); // the name of an event, mutex or semaphore
    return section;
}

// Gives the section a handle with its own rights. Callers set the last error to success only when
// the returned handle is not null.
HANDLE Insert(std::shared_ptr<Section> section, DWORD access)
{
    return HandleTable::Instance().Insert(std::make_shared<SectionHandle>(std::move(section), access));
}

// Reports a request this layer does not implement, both on stderr and as ERROR_NOT_SUPPORTED. It
// does not end the call; the caller returns its failure value.
void Gap(const char* function, const char* what)
{
    std::fprintf(stderr, "%s: %s are not supported\n", function, what);
    SetLastError(ERROR_NOT_SUPPORTED);
}

} // namespace

} // namespace win32

using win32::Section;
using win32::SectionHandle;

HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect, DWORD maximumSizeHigh,
    DWORD maximumSizeLow, LPCSTR name)
{
    if (file != INVALID_HANDLE_VALUE) {
        win32::Gap("CreateFileMappingA", "sections over files");
        return nullptr;
    }
    // The low byte holds the page protection, the rest the SEC_ flags: 0x08000004 splits into
    // PAGE_READWRITE (4) and SEC_COMMIT (0x08000000).
    const DWORD page = protect & 0xFF;
    const DWORD flags = protect & ~0xFFu;
    if (page
        & (PAGE_WRITECOPY | PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE
            | PAGE_EXECUTE_WRITECOPY)) {
        win32::Gap("CreateFileMappingA", "executable and copy-on-write sections");
        return nullptr;
    }
    if (flags & (SEC_IMAGE | SEC_RESERVE)) {
        win32::Gap("CreateFileMappingA", "image and reserved sections");
        return nullptr;
    }
    // The protection is compared for equality, so PAGE_READONLY and PAGE_READWRITE together are
    // rejected as invalid.
    if ((page != PAGE_READONLY && page != PAGE_READWRITE)
        || (flags & ~static_cast<DWORD>(SEC_COMMIT | SEC_NOCACHE))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // High 1 and low 0 ask for 4 GiB. With no file to take a length from, a total of 0 is an
    // error.
    const uint64_t size = (static_cast<uint64_t>(maximumSizeHigh) << 32) | maximumSizeLow;
    if (size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (attributes && attributes->lpSecurityDescriptor
        && !IsValidSecurityDescriptor(attributes->lpSecurityDescriptor)) {
        SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return nullptr;
    }
    const bool writable = page == PAGE_READWRITE;

    // An empty name counts as none. The memory file has no name on the host, so hostName stays
    // empty and neither SectionsLock nor a flock is involved.
    if (!name || !*name) {
        const int fd = ::memfd_create("lumagrab-section", MFD_CLOEXEC);
        if (fd < 0) {
            SetLastError(win32::ErrorFromErrno(errno));
            return nullptr;
        }
        auto section = std::make_shared<Section>();
        section->fd = fd;
        section->size = size;
        section->writable = writable;
        if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        // The handle gets all rights even for a read-only section; MapViewOfFile() also checks the
        // section's own writable flag before it grants a write view.
        HANDLE handle = win32::Insert(std::move(section), SECTION_ALL_ACCESS);
        if (handle)
            SetLastError(ERROR_SUCCESS);
        return handle;
    }

    const std::string host = win32::CheckedHostName(name);
    if (host.empty())
        return nullptr;
    bool existed = false;
    auto section = win32::NamedSection(
        name, [&](bool& found) { return win32::CreateNamedSection(host, size, writable, found); }, existed);
    if (!section)
        return nullptr;
    HANDLE handle = win32::Insert(std::move(section), SECTION_ALL_ACCESS);
    // An existing section still gives a valid handle. The last error is the caller's only sign
    // that the section, with its size and contents, was there before.
    if (handle)
        SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

HANDLE OpenFileMappingA(DWORD desiredAccess, BOOL /*inheritHandle: no process inherits handles*/, LPCSTR name)
{
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::string host = win32::CheckedHostName(name);
    if (host.empty())
        return nullptr;
    bool existed = false;
    auto section = win32::NamedSection(
        name, [&](bool&) { return win32::OpenExisting(host); }, existed);
    if (!section)
        return nullptr;
    // The rights are stored as given and not checked here; a handle opened for reading fails only
    // when a write view is asked of it.
    HANDLE handle = win32::Insert(std::move(section), desiredAccess);
    if (handle)
        SetLastError(ERROR_SUCCESS);
    return handle;
}

LPVOID MapViewOfFile(
    HANDLE mapping, DWORD desiredAccess, DWORD offsetHigh, DWORD offsetLow, SIZE_T numberOfBytesToMap)
{
    auto handle = win32::HandleTable::Instance().LookupAs<SectionHandle>(mapping);
    if (!handle)
        return nullptr;
    bool write = false;
    // Must be tested first: FILE_MAP_ALL_ACCESS contains the bit of FILE_MAP_COPY and would
    // otherwise be turned away as a copy-on-write request.
    if (desiredAccess == FILE_MAP_ALL_ACCESS) {
        write = true;
    } else if (desiredAccess & (FILE_MAP_COPY | FILE_MAP_EXECUTE)) {
        win32::Gap("MapViewOfFile", "copy-on-write and executable views");
        return nullptr;
    } else if (!(desiredAccess & (FILE_MAP_READ | FILE_MAP_WRITE))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    } else {
        write = (desiredAccess & FILE_MAP_WRITE) != 0;
    }
    const auto& section = handle->section;
    // The right to write is enough for a read view, but not the other way round.
    const bool handleAllows = write ? (handle->access & SECTION_MAP_WRITE) != 0
                                    : (handle->access & (SECTION_MAP_READ | SECTION_MAP_WRITE)) != 0;
    if (!handleAllows || (write && !section->writable)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    const uint64_t offset = (static_cast<uint64_t>(offsetHigh) << 32) | offsetLow;
    if (offset % win32::kViewAlignment != 0) {
        SetLastError(ERROR_MAPPED_ALIGNMENT);
        return nullptr;
    }
    // The offset is tested first, so the subtraction cannot wrap around. With a size of 0x30000
    // and an offset of 0x20000, up to 0x10000 bytes can be mapped.
    if (offset >= section->size || numberOfBytesToMap > section->size - offset) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // A length of 0 maps everything from the offset to the end of the section.
    const size_t length
        = numberOfBytesToMap ? numberOfBytesToMap : static_cast<size_t>(section->size - offset);
    // MAP_SHARED makes writes visible in every other view of the section, in other processes too.
    // A write view can also be read.
    void* address = ::mmap(nullptr, length, write ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED,
        section->fd, static_cast<off_t>(offset));
    if (address == MAP_FAILED) {
        SetLastError(errno == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY : win32::ErrorFromErrno(errno));
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(win32::g_viewsLock);
    // This entry is what keeps the section alive once its handles are closed, and what
    // UnmapViewOfFile() looks for.
    win32::Views()[address] = win32::View { section, length };
    SetLastError(ERROR_SUCCESS);
    return address;
}

BOOL UnmapViewOfFile(LPCVOID address)
{
    // Declared outside the locked block so that the section is released after g_viewsLock. Its
    // destructor may wait for SectionsLock, and other threads' views should not wait with it.
    win32::View view;
    {
        std::lock_guard<std::mutex> guard(win32::g_viewsLock);
        auto& views = win32::Views();
        // Only the exact address MapViewOfFile() returned is found; one inside the view gives
        // ERROR_INVALID_ADDRESS.
        auto it = views.find(address);
        if (it == views.end()) {
            SetLastError(ERROR_INVALID_ADDRESS);
            return FALSE;
        }
        view = std::move(it->second);
        // The entry goes before munmap() runs. Once unmapped, the address can be given to another
        // thread's new view, and erasing it then would remove that view's entry.
        views.erase(it);
    }
    ::munmap(const_cast<void*>(address), view.length);
    // The section goes here when this was its last view and no handle is open.
    view.section.reset();
    return TRUE;
}
