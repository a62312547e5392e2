// Sections within one process: what creating, opening, mapping and unmapping refuse, and
// the lifetime of a name with its handles and views.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <testsupport/RegistryRoot.h>
#include <testsupport/ScopedHandle.h>
#include <win32/Errors.h>
#include <win32/FileMapping.h>
#include <win32/Security.h>
#include <win32/Sync.h>

namespace {

using testsupport::UserHandle;

// Four units of 64 KiB, 262144 bytes. The view cases rely on this: offset 65536 is aligned and
// inside the section, offset kSize is aligned and exactly at its end.
constexpr DWORD kSize = 256 * 1024;

class SectionTest : public ::testing::Test {
protected:
    testsupport::TemporaryRegistryRoot root;

    // Makes a section backed by memory, since INVALID_HANDLE_VALUE stands for no file. The high
    // half of the size is fixed at 0. The result is a raw handle the caller must close, or
    // nullptr; an existing name also gives a valid handle, and only GetLastError tells the two
    // apart.
    static HANDLE Create(const char* name, DWORD size = kSize, DWORD protect = PAGE_READWRITE | SEC_COMMIT)
    {
        return CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, protect, 0, size, name);
    }
};

TEST_F(SectionTest, RefusesWhatWindowsRefuses)
{
    // Made under "Local\" while the case below asks for "Global\", so the clash shows that both
    // prefixes, and both kinds of object, share one set of names. The event must stay open until
    // the table has run.
    UserHandle event(CreateEventA(nullptr, TRUE, FALSE, "Local\\TakenByAnEvent"));
    ASSERT_TRUE(event.Valid());
    // All zeros, so its revision is 0 and InitializeSecurityDescriptor has not been run on it:
    // this is the malformed descriptor of the table.
    SECURITY_DESCRIPTOR broken {};
    SECURITY_ATTRIBUTES brokenAttributes { sizeof(SECURITY_ATTRIBUTES), &broken, FALSE };
    // Static, because the cases are plain function pointers: their lambdas cannot capture, but may
    // use static locals. The name has 7 + 300 = 307 characters.
    static const std::string longName = "Global\\" + std::string(300, 'n');
    static HANDLE eventHandle = nullptr;
    // Assigned apart from the declaration because a static initialiser runs only once; a repeated
    // run of the test needs the handle of its own event.
    eventHandle = event.Get();
    struct Case {
        const char* what;
        HANDLE (*call)(SECURITY_ATTRIBUTES*);
        DWORD error;
    } cases[] = {
        { "a section over a file",
            [](SECURITY_ATTRIBUTES*) {
                return CreateFileMappingA(eventHandle, nullptr, PAGE_READWRITE, 0, kSize, nullptr);
            },
            ERROR_NOT_SUPPORTED },
        { "size 0", [](SECURITY_ATTRIBUTES*) { return Create("Global\\Empty", 0); },
            ERROR_INVALID_PARAMETER },
        { "no page protection",
            [](SECURITY_ATTRIBUTES*) { return Create("Global\\NoProtection", kSize, SEC_COMMIT); },
            ERROR_INVALID_PARAMETER },
        { "two page protections",
            [](SECURITY_ATTRIBUTES*) {
                // The two bits together make 0x06, which is neither of the two protections.
                return Create("Global\\Both", kSize, PAGE_READONLY | PAGE_READWRITE);
            },
            ERROR_INVALID_PARAMETER },
        { "executable pages",
            [](SECURITY_ATTRIBUTES*) { return Create("Global\\Code", kSize, PAGE_EXECUTE_READWRITE); },
            ERROR_NOT_SUPPORTED },
        { "a malformed descriptor",
            [](SECURITY_ATTRIBUTES* a) {
                // The name is free and the size and protection are good, so the descriptor alone
                // can cause the refusal.
                return CreateFileMappingA(
                    INVALID_HANDLE_VALUE, a, PAGE_READWRITE, 0, kSize, "Global\\Guarded");
            },
            ERROR_INVALID_SECURITY_DESCR },
        { "a name too long", [](SECURITY_ATTRIBUTES*) { return Create(longName.c_str()); },
            ERROR_FILENAME_EXCED_RANGE },
        { "a backslash in the name", [](SECURITY_ATTRIBUTES*) { return Create("Global\\a\\b"); },
            ERROR_PATH_NOT_FOUND },
        { "an event's name", [](SECURITY_ATTRIBUTES*) { return Create("Global\\TakenByAnEvent"); },
            ERROR_INVALID_HANDLE },
        { "opening a name nobody made",
            [](SECURITY_ATTRIBUTES*) { return OpenFileMappingA(FILE_MAP_READ, FALSE, "Global\\Nobody"); },
            ERROR_FILE_NOT_FOUND },
        { "opening without a name",
            [](SECURITY_ATTRIBUTES*) { return OpenFileMappingA(FILE_MAP_READ, FALSE, nullptr); },
            ERROR_INVALID_PARAMETER },
    };
    for (const auto& c : cases) {
        // Cleared first, so that a code left by the previous case cannot pass for this one's.
        SetLastError(0);
        EXPECT_EQ(c.call(&brokenAttributes), nullptr) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    // None of them left a section behind.
    for (const char* name : { "Global\\Empty", "Global\\Guarded", "Global\\Code" }) {
        // The three names stand for refusals over size, descriptor and protection. A creation that
        // entered its name before checking these would be found here.
        EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, FALSE, name), nullptr) << name;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << name;
    }
}

TEST_F(SectionTest, ViewsRefuseWhatTheSectionOrHandleDoesNotAllow)
{
    UserHandle rw(Create("Local\\Views"));
    // Here the section itself forbids writing, whatever the handle may do.
    UserHandle ro(Create("Local\\ReadOnly", kSize, PAGE_READONLY));
    ASSERT_TRUE(rw.Valid() && ro.Valid());
    // A second handle to the writable section, opened for reading only. When writing through it is
    // refused, the cause is the handle's access and not the page protection.
    UserHandle readHandle(OpenFileMappingA(FILE_MAP_READ, FALSE, "Local\\Views"));
    UserHandle event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(readHandle.Valid());
    struct Case {
        const char* what;
        HANDLE section;
        DWORD access;
        // The low half; the loop passes 0 for the high half. 4096 is no multiple of 65536, while
        // kSize is, so that case passes the alignment rule and fails on range. The view past the
        // end would reach 65536 + 262144 = 327680.
        DWORD offset;
        // 0 asks for everything from the offset to the end of the section.
        SIZE_T bytes;
        DWORD error;
    } cases[] = {
        { "an offset off 64 KiB", rw.Get(), FILE_MAP_READ, 4096, 0, ERROR_MAPPED_ALIGNMENT },
        { "an offset at the end", rw.Get(), FILE_MAP_READ, kSize, 0, ERROR_ACCESS_DENIED },
        { "a view past the end", rw.Get(), FILE_MAP_READ, 65536, kSize, ERROR_ACCESS_DENIED },
        { "writing a read-only section", ro.Get(), FILE_MAP_WRITE, 0, 0, ERROR_ACCESS_DENIED },
        { "all access to a read-only section", ro.Get(), FILE_MAP_ALL_ACCESS, 0, 0, ERROR_ACCESS_DENIED },
        { "writing through a read handle", readHandle.Get(), FILE_MAP_WRITE, 0, 0, ERROR_ACCESS_DENIED },
        { "no access asked", rw.Get(), 0, 0, 0, ERROR_INVALID_PARAMETER },
        { "a copy-on-write view", rw.Get(), FILE_MAP_COPY, 0, 0, ERROR_NOT_SUPPORTED },
        { "an event", event.Get(), FILE_MAP_READ, 0, 0, ERROR_INVALID_HANDLE },
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_EQ(MapViewOfFile(c.section, c.access, 0, c.offset, c.bytes), nullptr) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }

    auto* view = static_cast<char*>(MapViewOfFile(rw.Get(), FILE_MAP_WRITE, 0, 65536, 4096));
    ASSERT_NE(view, nullptr);
    SetLastError(0);
    // Only the address that MapViewOfFile returned names a view. 16 bytes further in is refused
    // and the view stays mapped, as the successful unmapping below shows.
    EXPECT_FALSE(UnmapViewOfFile(view + 16));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ADDRESS));
    EXPECT_TRUE(UnmapViewOfFile(view));
    // The first unmapping ended the view, so the same address no longer names one.
    EXPECT_FALSE(UnmapViewOfFile(view));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ADDRESS));
}

TEST_F(SectionTest, OneNameIsOneSectionUntilItsLastHandleAndViewGo)
{
    UserHandle first(Create("Global\\Shared"));
    ASSERT_TRUE(first.Valid());
    // Both a new and an existing section give a valid handle, so the last error is the only sign
    // of which it was. Nothing that sets it may come between the creation and this check.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    // "Local\" names the same namespace; the size of a second creation is ignored.
    UserHandle second(Create("Local\\Shared", 4096));
    ASSERT_TRUE(second.Valid());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // Names compare with case.
    UserHandle other(Create("Global\\shared", 4096));
    // Success rather than ERROR_ALREADY_EXISTS: "shared" is a section apart from "Shared".
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));

    auto* a = static_cast<unsigned char*>(MapViewOfFile(first.Get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
    // Maps all 262144 bytes through the handle whose creation asked for 4096, which works only if
    // the first size was kept.
    auto* b = static_cast<unsigned char*>(MapViewOfFile(second.Get(), FILE_MAP_READ, 0, 0, kSize));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(std::vector<unsigned char>(a, a + kSize), std::vector<unsigned char>(kSize, 0));
    // Four letters and the terminating zero fill the last five bytes, 262139 to 262143. They lie
    // far beyond 4096, so reading them through the other view proves shared memory over the full
    // size.
    std::memcpy(a + kSize - 5, "tail", 5);
    EXPECT_STREQ(reinterpret_cast<const char*>(b + kSize - 5), "tail");
    EXPECT_TRUE(UnmapViewOfFile(b));

    // A view outlives the handles; the name goes with the view.
    first.Reset();
    // From here the view at a is all that keeps the section alive.
    second.Reset();
    UserHandle reopened(OpenFileMappingA(FILE_MAP_READ, FALSE, "Global\\Shared"));
    ASSERT_TRUE(reopened.Valid());
    // Must be closed before the last unmapping, or this handle would keep the name and the check
    // after it would fail.
    reopened.Reset();
    EXPECT_STREQ(reinterpret_cast<const char*>(a + kSize - 5), "tail");
    EXPECT_TRUE(UnmapViewOfFile(a));
    EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, FALSE, "Global\\Shared"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    // Created again, it starts from zeros.
    UserHandle fresh(Create("Global\\Shared"));
    auto* c = static_cast<unsigned char*>(MapViewOfFile(fresh.Get(), FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(c, nullptr);
    // This byte held the 't' of "tail" in the earlier section, so 0 shows that the memory is new.
    EXPECT_EQ(c[kSize - 5], 0);
    EXPECT_TRUE(UnmapViewOfFile(c));
}

TEST_F(SectionTest, AcceptsAWellFormedDescriptorAndUnnamedSections)
{
    // An array of DWORD gives the ACL its alignment. Of the 32 bytes 8 go to the header, and no
    // entry is added.
    DWORD storage[8];
    auto* acl = reinterpret_cast<PACL>(storage);
    ASSERT_TRUE(InitializeAcl(acl, sizeof storage, ACL_REVISION));
    SECURITY_DESCRIPTOR sd;
    ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
    // A DACL that is present but empty grants access to nobody, unlike a missing one. The creation
    // must still hand its caller a valid handle.
    ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE));
    SECURITY_ATTRIBUTES attributes { sizeof attributes, &sd, FALSE };
    UserHandle named(
        CreateFileMappingA(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0, kSize, "Guarded"));
    EXPECT_TRUE(named.Valid());

    // Without a name the section can be reached only through this handle, and it can clash with no
    // other object.
    UserHandle unnamed(Create(nullptr));
    ASSERT_TRUE(unnamed.Valid());
    auto* view = static_cast<int*>(MapViewOfFile(unnamed.Get(), FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    view[0] = 42;
    EXPECT_TRUE(UnmapViewOfFile(view));
}

} // namespace
