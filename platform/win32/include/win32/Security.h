// Security descriptors, SIDs and access-control lists in Windows' own layouts, built and
// checked as Windows does. Nothing here enforces them: a section given a descriptor
// checks that it is well formed and is still open to its own user alone (there are no
// other accounts, groups or "authenticated users" to grant anything to).
#pragma once

#include <win32/Types.h>

#define ERROR_UNKNOWN_REVISION 1305L
#define ERROR_INVALID_ACL 1336L
#define ERROR_INVALID_SID 1337L
#define ERROR_INVALID_SECURITY_DESCR 1338L
#define ERROR_ALLOTTED_SPACE_EXCEEDED 1344L

#define DELETE 0x00010000L
#define READ_CONTROL 0x00020000L
#define WRITE_DAC 0x00040000L
#define WRITE_OWNER 0x00080000L

#define SECURITY_DESCRIPTOR_REVISION 1
#define SECURITY_DESCRIPTOR_REVISION1 1
#define ACL_REVISION 2
#define ACL_REVISION_DS 4
#define SID_REVISION 1
#define SID_MAX_SUB_AUTHORITIES 15

#define SE_DACL_PRESENT 0x0004
#define SE_DACL_DEFAULTED 0x0008
#define SE_SELF_RELATIVE 0x8000

#define ACCESS_ALLOWED_ACE_TYPE 0x0

#define SECURITY_NULL_SID_AUTHORITY                                                                          \
    {                                                                                                        \
        0, 0, 0, 0, 0, 0                                                                                     \
    }
#define SECURITY_WORLD_SID_AUTHORITY                                                                         \
    {                                                                                                        \
        0, 0, 0, 0, 0, 1                                                                                     \
    }
#define SECURITY_NT_AUTHORITY                                                                                \
    {                                                                                                        \
        0, 0, 0, 0, 0, 5                                                                                     \
    }
#define SECURITY_AUTHENTICATED_USER_RID 0x0000000BL
#define SECURITY_LOCAL_SYSTEM_RID 0x00000012L
#define SECURITY_BUILTIN_DOMAIN_RID 0x00000020L
#define DOMAIN_ALIAS_RID_ADMINS 0x00000220L

typedef struct _SID_IDENTIFIER_AUTHORITY {
    BYTE Value[6];
} SID_IDENTIFIER_AUTHORITY, *PSID_IDENTIFIER_AUTHORITY;

typedef struct _SID {
    BYTE Revision;
    BYTE SubAuthorityCount;
    SID_IDENTIFIER_AUTHORITY IdentifierAuthority;
    DWORD SubAuthority[1];
} SID;
typedef PVOID PSID;

typedef struct _ACL {
    BYTE AclRevision;
    BYTE Sbz1;
    WORD AclSize;
    WORD AceCount;
    WORD Sbz2;
} ACL, *PACL;

typedef struct _ACE_HEADER {
    BYTE AceType;
    BYTE AceFlags;
    WORD AceSize;
} ACE_HEADER, *PACE_HEADER;

typedef struct _ACCESS_ALLOWED_ACE {
    ACE_HEADER Header;
    ACCESS_MASK Mask;
    DWORD SidStart;
} ACCESS_ALLOWED_ACE, *PACCESS_ALLOWED_ACE;

typedef WORD SECURITY_DESCRIPTOR_CONTROL;
// The absolute form: the parts are pointers to the caller's memory.
typedef struct _SECURITY_DESCRIPTOR {
    BYTE Revision;
    BYTE Sbz1;
    SECURITY_DESCRIPTOR_CONTROL Control;
    PSID Owner;
    PSID Group;
    PACL Sacl;
    PACL Dacl;
} SECURITY_DESCRIPTOR, *PISECURITY_DESCRIPTOR;
typedef PVOID PSECURITY_DESCRIPTOR;
#define SECURITY_DESCRIPTOR_MIN_LENGTH (sizeof(SECURITY_DESCRIPTOR))

// ERROR_UNKNOWN_REVISION for any revision but SECURITY_DESCRIPTOR_REVISION.
BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision);
// count 1 to 8 sub-authorities (else ERROR_INVALID_PARAMETER); free the SID with FreeSid.
BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD sub0, DWORD sub1,
    DWORD sub2, DWORD sub3, DWORD sub4, DWORD sub5, DWORD sub6, DWORD sub7, PSID* sid);
PVOID FreeSid(PSID sid);
BOOL IsValidSid(PSID sid);
// The SID's size in bytes; 0 for one that is not valid.
DWORD GetLengthSid(PSID sid);
// length: at least sizeof(ACL) (else ERROR_INSUFFICIENT_BUFFER), at most 0xFFFF, a multiple
// of 4 (else ERROR_INVALID_PARAMETER); revision ACL_REVISION or ACL_REVISION_DS.
BOOL InitializeAcl(PACL acl, DWORD length, DWORD revision);
BOOL IsValidAcl(PACL acl);
// Appends the entry; ERROR_ALLOTTED_SPACE_EXCEEDED when the ACL's size has no room for it,
// ERROR_INVALID_ACL, ERROR_INVALID_SID for malformed parts.
BOOL AddAccessAllowedAce(PACL acl, DWORD revision, DWORD accessMask, PSID sid);
// acl null with present TRUE: a null DACL (everyone); present FALSE: no DACL.
BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL present, PACL acl, BOOL defaulted);
// An absolute descriptor of revision 1 whose owner, group and DACL, when given, are valid.
// Self-relative descriptors are not read here (one line says so).
BOOL IsValidSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor);
