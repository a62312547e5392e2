// Descriptors, SIDs and ACLs: the layouts a service builds for its section, and the
// refusals Windows gives a caller who sizes or fills them wrongly.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <win32/Errors.h>
#include <win32/Security.h>

namespace {

// A SID freed at the end of the scope.
struct Sid {
    // Owned by this struct. Pass it by reference: a copy would free the same SID a second time.
    PSID sid = nullptr;
    ~Sid() { FreeSid(sid); }
};

// Builds a SID under the NT authority with one or two sub-authorities. The count tells how many of
// the eight values are used; the zeros only fill the parameter list.
bool MakeSid(Sid& out, BYTE count, DWORD first, DWORD second = 0)
{
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    return AllocateAndInitializeSid(&nt, count, first, second, 0, 0, 0, 0, 0, 0, &out.sid) == TRUE;
}

TEST(SecurityTest, BuildsTheDescriptorOfASharedSection)
{
    Sid system, admins, users;
    ASSERT_TRUE(MakeSid(system, 1, SECURITY_LOCAL_SYSTEM_RID));
    ASSERT_TRUE(MakeSid(admins, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS));
    ASSERT_TRUE(MakeSid(users, 1, SECURITY_AUTHENTICATED_USER_RID));
    // A SID takes 8 bytes and 4 for each sub-authority: 8 + 4 = 12 here, 8 + 2 * 4 = 16 for the
    // next.
    EXPECT_EQ(GetLengthSid(system.sid), 12u);
    EXPECT_EQ(GetLengthSid(admins.sid), 16u);

    // The structure ends in a DWORD that is already the start of the SID. Without taking it off,
    // each entry would be counted 4 bytes too large: 12 - 4 = 8.
    const DWORD aceBase = sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD);
    // 8 for the header, 3 * 8 for the entries and 12 + 16 + 12 for the SIDs make 72 bytes, with
    // nothing to spare.
    const DWORD size = sizeof(ACL) + 3 * aceBase + GetLengthSid(system.sid) + GetLengthSid(admins.sid)
        + GetLengthSid(users.sid);
    // 72 / 4 = 18 words. Each part is a multiple of 4, so the division loses nothing, and DWORD
    // elements give the alignment.
    std::vector<DWORD> storage(size / 4);
    auto* acl = reinterpret_cast<PACL>(storage.data());
    ASSERT_TRUE(InitializeAcl(acl, size, ACL_REVISION));
    // Entries are appended in the order of the calls. The offset worked out below needs the
    // 12-byte SID to be in the first one.
    ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, 0xF001F, system.sid));
    ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, 0xF001F, admins.sid));
    ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, 0x7, users.sid));
    EXPECT_EQ(acl->AceCount, 3);
    EXPECT_TRUE(IsValidAcl(acl));
    // The entries lie one after the other, each holding its SID.
    const BYTE* second = reinterpret_cast<const BYTE*>(acl) + sizeof(ACL) + aceBase + 12;
    // The second entry starts at 8 + 8 + 12 = 28, and its SID 8 bytes later at 36.
    EXPECT_EQ(std::memcmp(second + aceBase, admins.sid, 16), 0);

    // Full: one more entry does not fit.
    SetLastError(0);
    // The entry would need 8 + 12 = 20 bytes and none are left. The refusal must also leave the
    // count at three.
    EXPECT_FALSE(AddAccessAllowedAce(acl, ACL_REVISION, 0x1, users.sid));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALLOTTED_SPACE_EXCEEDED));
    EXPECT_EQ(acl->AceCount, 3);

    SECURITY_DESCRIPTOR sd;
    ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE));
    // The descriptor keeps the pointer, not a copy, so the ACL's storage has to outlive it.
    EXPECT_EQ(sd.Dacl, acl);
    EXPECT_TRUE(sd.Control & SE_DACL_PRESENT);
    EXPECT_TRUE(IsValidSecurityDescriptor(&sd));
}

TEST(SecurityTest, RefusesWhatWindowsRefuses)
{
    Sid sid;
    ASSERT_TRUE(MakeSid(sid, 1, SECURITY_LOCAL_SYSTEM_RID));
    // 64 bytes, the size that the cases pass and overwrite. They share this memory, so a case that
    // needs a certain content writes it first.
    DWORD storage[16] = {};
    auto* acl = reinterpret_cast<PACL>(storage);
    SECURITY_DESCRIPTOR sd;
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    // Goes only to the SID cases; still null after the table, it shows that a refused allocation
    // writes nothing to its output.
    PSID none = nullptr;
    struct Case {
        const char* what;
        BOOL (*call)(PACL, PSID, SECURITY_DESCRIPTOR*, PSID_IDENTIFIER_AUTHORITY, PSID*);
        DWORD error;
    } cases[] = {
        { "ACL smaller than its header",
            [](PACL a, PSID, SECURITY_DESCRIPTOR*, PSID_IDENTIFIER_AUTHORITY, PSID*) {
                // The header alone takes 8 bytes.
                return InitializeAcl(a, 4, ACL_REVISION);
            },
            ERROR_INSUFFICIENT_BUFFER },
        { "ACL size not in words",
            [](PACL a, PSID, SECURITY_DESCRIPTOR*, PSID_IDENTIFIER_AUTHORITY, PSID*) {
                // Large enough for the header but no multiple of 4, so a different error is due
                // than for the case before.
                return InitializeAcl(a, 22, ACL_REVISION);
            },
            ERROR_INVALID_PARAMETER },
        { "ACL of an unknown revision",
            [](PACL a, PSID, SECURITY_DESCRIPTOR*, PSID_IDENTIFIER_AUTHORITY, PSID*) {
                return InitializeAcl(a, 64, 7);
            },
            ERROR_INVALID_PARAMETER },
        { "entry too large for an empty ACL",
            [](PACL a, PSID s, SECURITY_DESCRIPTOR*, PSID_IDENTIFIER_AUTHORITY, PSID*) {
                // Room for 8 bytes after the header, while the entry needs 8 + 12 = 20.
                InitializeAcl(a, sizeof(ACL) + 8, ACL_REVISION);
                return AddAccessAllowedAce(a, ACL_REVISION, 1, s);
            },
            ERROR_ALLOTTED_SPACE_EXCEEDED },
        { "entry into memory that is no ACL",
            [](PACL a, PSID s, SECURITY_DESCRIPTOR*, PSID_IDENTIFIER_AUTHORITY, PSID*) {
                // Fills the header as well, revision and size included, so nothing in it describes
                // a real ACL.
                std::memset(a, 0xFF, 64);
                return AddAccessAllowedAce(a, ACL_REVISION, 1, s);
            },
            ERROR_INVALID_ACL },
        { "entry with a malformed SID",
            [](PACL a, PSID, SECURITY_DESCRIPTOR*, PSID_IDENTIFIER_AUTHORITY, PSID*) {
                InitializeAcl(a, 64, ACL_REVISION);
                // The first byte is the revision, which must be 1. The second promises one
                // sub-authority, which fits the 12 bytes, so the revision is the only thing wrong.
                BYTE bad[12] = { 9, 1 };
                return AddAccessAllowedAce(a, ACL_REVISION, 1, bad);
            },
            ERROR_INVALID_SID },
        { "descriptor of an unknown revision",
            [](PACL, PSID, SECURITY_DESCRIPTOR* d, PSID_IDENTIFIER_AUTHORITY, PSID*) {
                return InitializeSecurityDescriptor(d, 2);
            },
            ERROR_UNKNOWN_REVISION },
        { "DACL on an uninitialised descriptor",
            [](PACL a, PSID, SECURITY_DESCRIPTOR* d, PSID_IDENTIFIER_AUTHORITY, PSID*) {
                // Leaves revision 0, as in memory that was never initialised.
                std::memset(d, 0, sizeof *d);
                return SetSecurityDescriptorDacl(d, TRUE, a, FALSE);
            },
            ERROR_UNKNOWN_REVISION },
        { "SID without sub-authorities",
            [](PACL, PSID, SECURITY_DESCRIPTOR*, PSID_IDENTIFIER_AUTHORITY n, PSID* out) {
                return AllocateAndInitializeSid(n, 0, 0, 0, 0, 0, 0, 0, 0, 0, out);
            },
            ERROR_INVALID_PARAMETER },
        { "SID of nine sub-authorities",
            [](PACL, PSID, SECURITY_DESCRIPTOR*, PSID_IDENTIFIER_AUTHORITY n, PSID* out) {
                // The function has parameters for eight sub-authorities, so nine cannot be given.
                return AllocateAndInitializeSid(n, 9, 0, 0, 0, 0, 0, 0, 0, 0, out);
            },
            ERROR_INVALID_PARAMETER },
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_FALSE(c.call(acl, sid.sid, &sd, &nt, &none)) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    EXPECT_EQ(none, nullptr);

    // A descriptor whose DACL is damaged after it was set is no longer valid.
    ASSERT_TRUE(InitializeAcl(acl, 64, ACL_REVISION));
    // The cases left both structures damaged, so ACL and descriptor are built again before the
    // validity check.
    ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE));
    EXPECT_TRUE(IsValidSecurityDescriptor(&sd));
    // Claims three entries where none was added. As the descriptor only points at the ACL, the
    // damage shows through it at once.
    acl->AceCount = 3;
    EXPECT_FALSE(IsValidSecurityDescriptor(&sd));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SECURITY_DESCR));
}

} // namespace
