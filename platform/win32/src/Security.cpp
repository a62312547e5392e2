// Security descriptors, SIDs and ACLs: built in the caller's memory in Windows' layouts.
#include <win32/Security.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <win32/Errors.h>

namespace {

// Builds and checks SIDs, ACLs and absolute security descriptors as raw memory blocks. A caller
// makes a SID, initializes an ACL over its own buffer, appends entries that copy the SID in, and
// then hangs the ACL on a descriptor by pointer. The ACL's size and entry count are the only
// record of what is used, so the end of the list is found again by walking it before each append.
// Failures are reported through the last error, except that IsValidSid and IsValidAcl leave it to
// their callers.
constexpr DWORD kSidHeader = 8; // revision, count, authority

bool AclRevisionKnown(DWORD revision)
{
    return revision == ACL_REVISION || revision == ACL_REVISION_DS;
}

// The end of the last entry, walking them; 0 when an entry does not fit the ACL.
DWORD UsedAclBytes(const ACL* acl)
{
    DWORD at = sizeof(ACL);
    const auto* bytes = reinterpret_cast<const BYTE*>(acl);
    for (WORD i = 0; i < acl->AceCount; ++i) {
        // The entry's header must lie inside the ACL before it can be read.
        if (at + sizeof(ACE_HEADER) > acl->AclSize)
            return 0;
        ACE_HEADER header;
        std::memcpy(&header, bytes + at, sizeof header);
        // A size below the header's would let the walk stand still or overlap; with multiples of 4
        // the next entry stays aligned.
        if (header.AceSize < sizeof(ACE_HEADER) || header.AceSize % 4 != 0
            || at + header.AceSize > acl->AclSize)
            return 0;
        at += header.AceSize;
    }
    return at;
}

} // namespace

BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision)
{
    if (!descriptor) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (revision != SECURITY_DESCRIPTOR_REVISION) {
        SetLastError(ERROR_UNKNOWN_REVISION);
        return FALSE;
    }
    auto* sd = static_cast<SECURITY_DESCRIPTOR*>(descriptor);
    // Zeroing leaves no owner, no group and no DACL marked present, so a new descriptor passes
    // IsValidSecurityDescriptor at once.
    std::memset(sd, 0, sizeof *sd);
    sd->Revision = SECURITY_DESCRIPTOR_REVISION;
    return TRUE;
}

BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD sub0, DWORD sub1,
    DWORD sub2, DWORD sub3, DWORD sub4, DWORD sub5, DWORD sub6, DWORD sub7, PSID* sid)
{
    // The eight sub-authority parameters set the upper limit; a larger count would read past the
    // array below.
    if (!authority || !sid || count == 0 || count > 8) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const DWORD subs[8] = { sub0, sub1, sub2, sub3, sub4, sub5, sub6, sub7 };
    // The block is sized by count, not by sizeof(SID): two sub-authorities take 8 + 2 * 4 = 16
    // bytes. It comes from calloc, so it must be released with FreeSid.
    auto* made = static_cast<SID*>(std::calloc(1, kSidHeader + 4u * count));
    if (!made) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    made->Revision = SID_REVISION;
    made->SubAuthorityCount = count;
    made->IdentifierAuthority = *authority;
    std::memcpy(reinterpret_cast<BYTE*>(made) + kSidHeader, subs, 4u * count);
    *sid = made;
    return TRUE;
}

PVOID FreeSid(PSID sid)
{
    std::free(sid);
    return nullptr;
}

BOOL IsValidSid(PSID sid)
{
    // Looks only at the revision and the count; it cannot tell whether the memory behind the
    // pointer really holds that many sub-authorities.
    const auto* s = static_cast<const SID*>(sid);
    return s && s->Revision == SID_REVISION && s->SubAuthorityCount <= SID_MAX_SUB_AUTHORITIES;
}

DWORD GetLengthSid(PSID sid)
{
    if (!IsValidSid(sid)) {
        SetLastError(ERROR_INVALID_SID);
        return 0;
    }
    return kSidHeader + 4u * static_cast<const SID*>(sid)->SubAuthorityCount;
}

BOOL InitializeAcl(PACL acl, DWORD length, DWORD revision)
{
    // A short length is reported as a small buffer only when there is a buffer; a null acl gets
    // ERROR_INVALID_PARAMETER below.
    if (acl && length < sizeof(ACL)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // AclSize is a WORD, so with the multiple-of-4 rule the largest ACL is 0xFFFC bytes.
    if (!acl || !AclRevisionKnown(revision) || length > 0xFFFF || length % 4 != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Only the header is cleared. What follows it stays as it was and is not read while AceCount
    // is 0.
    std::memset(acl, 0, sizeof *acl);
    acl->AclRevision = static_cast<BYTE>(revision);
    acl->AclSize = static_cast<WORD>(length);
    return TRUE;
}

BOOL IsValidAcl(PACL acl)
{
    // The size tests come first because UsedAclBytes relies on AclSize to bound its walk.
    return acl && AclRevisionKnown(acl->AclRevision) && acl->AclSize >= sizeof(ACL) && acl->AclSize % 4 == 0
        && UsedAclBytes(acl) != 0;
}

BOOL AddAccessAllowedAce(PACL acl, DWORD revision, DWORD accessMask, PSID sid)
{
    if (!IsValidAcl(acl)) {
        SetLastError(ERROR_INVALID_ACL);
        return FALSE;
    }
    if (!AclRevisionKnown(revision)) {
        SetLastError(ERROR_UNKNOWN_REVISION);
        return FALSE;
    }
    if (!IsValidSid(sid)) {
        SetLastError(ERROR_INVALID_SID);
        return FALSE;
    }
    const DWORD sidLength = GetLengthSid(sid);
    // The SID starts where SidStart stands, 8 bytes in, so a 16-byte SID makes a 24-byte entry; in
    // a fresh ACL it runs from byte 8 to byte 32.
    const DWORD aceSize = static_cast<DWORD>(offsetof(ACCESS_ALLOWED_ACE, SidStart)) + sidLength;
    const DWORD at = UsedAclBytes(acl);
    // Checked before the first write, so a refused entry leaves the ACL unchanged.
    if (acl->AceCount == 0xFFFF || at + aceSize > acl->AclSize) {
        SetLastError(ERROR_ALLOTTED_SPACE_EXCEEDED);
        return FALSE;
    }
    ACE_HEADER header { ACCESS_ALLOWED_ACE_TYPE, 0, static_cast<WORD>(aceSize) };
    BYTE* entry = reinterpret_cast<BYTE*>(acl) + at;
    std::memcpy(entry, &header, sizeof header);
    std::memcpy(entry + offsetof(ACCESS_ALLOWED_ACE, Mask), &accessMask, sizeof accessMask);
    std::memcpy(entry + offsetof(ACCESS_ALLOWED_ACE, SidStart), sid, sidLength);
    ++acl->AceCount;
    // The revision is only ever raised, so earlier entries that needed the higher one stay
    // covered.
    if (revision > acl->AclRevision)
        acl->AclRevision = static_cast<BYTE>(revision);
    return TRUE;
}

BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL present, PACL acl, BOOL defaulted)
{
    auto* sd = static_cast<SECURITY_DESCRIPTOR*>(descriptor);
    if (!sd) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (sd->Revision != SECURITY_DESCRIPTOR_REVISION) {
        SetLastError(ERROR_UNKNOWN_REVISION);
        return FALSE;
    }
    // A self-relative descriptor holds offsets instead of pointers, so a pointer cannot be stored
    // in it.
    if (sd->Control & SE_SELF_RELATIVE) {
        SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return FALSE;
    }
    // Both bits are cleared first so that nothing of an earlier DACL's state survives; defaulted
    // counts only when present is set.
    sd->Control &= static_cast<WORD>(~(SE_DACL_PRESENT | SE_DACL_DEFAULTED));
    if (present) {
        sd->Control |= SE_DACL_PRESENT;
        if (defaulted)
            sd->Control |= SE_DACL_DEFAULTED;
        // The pointer is kept, not a copy, so the ACL must outlive the descriptor. A null acl with
        // present set is stored as such, which in Windows means access for everyone.
        sd->Dacl = acl;
    } else {
        sd->Dacl = nullptr;
    }
    return TRUE;
}

BOOL IsValidSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor)
{
    const auto* sd = static_cast<const SECURITY_DESCRIPTOR*>(descriptor);
    if (!sd || sd->Revision != SECURITY_DESCRIPTOR_REVISION) {
        SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return FALSE;
    }
    if (sd->Control & SE_SELF_RELATIVE) {
        std::fprintf(stderr, "IsValidSecurityDescriptor: self-relative descriptors are not supported\n");
        SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return FALSE;
    }
    // Absent parts are fine; a present DACL with a null pointer also passes.
    const bool ownerBad = sd->Owner && !IsValidSid(sd->Owner);
    const bool groupBad = sd->Group && !IsValidSid(sd->Group);
    const bool daclBad = (sd->Control & SE_DACL_PRESENT) && sd->Dacl && !IsValidAcl(sd->Dacl);
    if (ownerBad || groupBad || daclBad) {
        SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return FALSE;
    }
    return TRUE;
}
