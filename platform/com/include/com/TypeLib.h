// Type libraries as tables: what a server describes of its types (the library, its
// types in order, GUIDs, flags, help strings, members with DISPIDs, slots and parameter
// types), the ITypeLib and ITypeInfo that clients read it through, dispatch from the
// tables (ITypeInfo::Invoke), and the registry keys of a type library.
//
// There are no type library files: a server carries its table (as its "TYPELIB"
// resource) and hands out objects over it. ITypeInfo answers attributes, function
// descriptions, names, documentation, implemented types with their flags, referenced
// types and Invoke; the rest of the interface is a loud gap (one line, E_NOTIMPL).
#pragma once

#include <com/Automation.h>

typedef DWORD HREFTYPE;

enum TYPEKIND {
    TKIND_ENUM = 0,
    TKIND_RECORD,
    TKIND_MODULE,
    TKIND_INTERFACE,
    TKIND_DISPATCH,
    TKIND_COCLASS,
    TKIND_ALIAS,
    TKIND_UNION,
};
enum INVOKEKIND {
    INVOKE_FUNC = 1,
    INVOKE_PROPERTYGET = 2,
    INVOKE_PROPERTYPUT = 4,
    INVOKE_PROPERTYPUTREF = 8,
};
enum FUNCKIND { FUNC_VIRTUAL = 0, FUNC_PUREVIRTUAL, FUNC_NONVIRTUAL, FUNC_STATIC, FUNC_DISPATCH };
enum CALLCONV { CC_FASTCALL = 0, CC_CDECL = 1, CC_STDCALL = 4 };
enum VARKIND { VAR_PERINSTANCE = 0, VAR_STATIC, VAR_CONST, VAR_DISPATCH };
enum SYSKIND { SYS_WIN16 = 0, SYS_WIN32, SYS_MAC, SYS_WIN64 };

#define TYPEFLAG_FAPPOBJECT 0x1
#define TYPEFLAG_FCANCREATE 0x2
#define TYPEFLAG_FLICENSED 0x4
#define TYPEFLAG_FPREDECLID 0x8
#define TYPEFLAG_FHIDDEN 0x10
#define TYPEFLAG_FCONTROL 0x20
#define TYPEFLAG_FDUAL 0x40
#define TYPEFLAG_FNONEXTENSIBLE 0x80
#define TYPEFLAG_FOLEAUTOMATION 0x100
#define TYPEFLAG_FRESTRICTED 0x200
#define TYPEFLAG_FAGGREGATABLE 0x400
#define TYPEFLAG_FREPLACEABLE 0x800
#define TYPEFLAG_FDISPATCHABLE 0x1000

#define IMPLTYPEFLAG_FDEFAULT 0x1
#define IMPLTYPEFLAG_FSOURCE 0x2
#define IMPLTYPEFLAG_FRESTRICTED 0x4

#define PARAMFLAG_NONE 0x0
#define PARAMFLAG_FIN 0x1
#define PARAMFLAG_FOUT 0x2
#define PARAMFLAG_FLCID 0x4
#define PARAMFLAG_FRETVAL 0x8
#define PARAMFLAG_FOPT 0x10

#define MEMBERID_NIL DISPID_UNKNOWN

typedef struct tagTYPEDESC {
    union {
        struct tagTYPEDESC* lptdesc; // VT_PTR: what it points to
        HREFTYPE hreftype; // VT_USERDEFINED: the referenced type
    };
    VARTYPE vt;
} TYPEDESC;

typedef struct tagPARAMDESC {
    void* pparamdescex;
    USHORT wParamFlags;
} PARAMDESC;

typedef struct tagIDLDESC {
    ULONG_PTR dwReserved;
    USHORT wIDLFlags;
} IDLDESC;

typedef struct tagELEMDESC {
    TYPEDESC tdesc;
    union {
        IDLDESC idldesc;
        PARAMDESC paramdesc;
    };
} ELEMDESC;

typedef struct tagTYPEATTR {
    GUID guid;
    LCID lcid;
    DWORD dwReserved;
    MEMBERID memidConstructor;
    MEMBERID memidDestructor;
    LPOLESTR lpstrSchema;
    ULONG cbSizeInstance;
    TYPEKIND typekind;
    WORD cFuncs;
    WORD cVars;
    WORD cImplTypes;
    WORD cbSizeVft;
    WORD cbAlignment;
    WORD wTypeFlags;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
    TYPEDESC tdescAlias;
    IDLDESC idldescType;
} TYPEATTR;

typedef struct tagFUNCDESC {
    MEMBERID memid;
    SCODE* lprgscode;
    ELEMDESC* lprgelemdescParam;
    FUNCKIND funckind;
    INVOKEKIND invkind;
    CALLCONV callconv;
    SHORT cParams;
    SHORT cParamsOpt;
    SHORT oVft; // byte offset of the slot in the vtable
    SHORT cScodes;
    ELEMDESC elemdescFunc;
    WORD wFuncFlags;
} FUNCDESC;

typedef struct tagVARDESC {
    MEMBERID memid;
    LPOLESTR lpstrSchema;
    union {
        ULONG oInst;
        VARIANT* lpvarValue;
    };
    ELEMDESC elemdescVar;
    WORD wVarFlags;
    VARKIND varkind;
} VARDESC;

typedef struct tagTLIBATTR {
    GUID guid;
    LCID lcid;
    SYSKIND syskind;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
    WORD wLibFlags;
} TLIBATTR;

struct ITypeLib;

constexpr IID IID_ITypeInfo { 0x00020401, 0x0000, 0x0000, { 0xC0, 0, 0, 0, 0, 0, 0, 0x46 } };
constexpr IID IID_ITypeLib { 0x00020402, 0x0000, 0x0000, { 0xC0, 0, 0, 0, 0, 0, 0, 0x46 } };

struct ITypeInfo : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetTypeAttr(TYPEATTR** attr) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeComp(IUnknown** comp) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFuncDesc(UINT index, FUNCDESC** desc) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetVarDesc(UINT index, VARDESC** desc) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNames(MEMBERID memid, BSTR* names, UINT maxNames, UINT* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRefTypeOfImplType(UINT index, HREFTYPE* ref) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetImplTypeFlags(UINT index, INT* flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* memids) = 0;
    virtual HRESULT STDMETHODCALLTYPE Invoke(void* object, MEMBERID memid, WORD flags, DISPPARAMS* params,
        VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDocumentation(
        MEMBERID memid, BSTR* name, BSTR* docString, DWORD* helpContext, BSTR* helpFile)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDllEntry(
        MEMBERID memid, INVOKEKIND kind, BSTR* dll, BSTR* name, WORD* ordinal)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRefTypeInfo(HREFTYPE ref, ITypeInfo** info) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddressOfMember(MEMBERID memid, INVOKEKIND kind, void** address) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMops(MEMBERID memid, BSTR* mops) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetContainingTypeLib(ITypeLib** lib, UINT* index) = 0;
    virtual void STDMETHODCALLTYPE ReleaseTypeAttr(TYPEATTR* attr) = 0;
    virtual void STDMETHODCALLTYPE ReleaseFuncDesc(FUNCDESC* desc) = 0;
    virtual void STDMETHODCALLTYPE ReleaseVarDesc(VARDESC* desc) = 0;

protected:
    ~ITypeInfo() = default;
};

struct ITypeLib : IUnknown {
    virtual UINT STDMETHODCALLTYPE GetTypeInfoCount() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, ITypeInfo** info) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfoType(UINT index, TYPEKIND* kind) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetLibAttr(TLIBATTR** attr) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeComp(IUnknown** comp) = 0;
    // index -1: the library itself.
    virtual HRESULT STDMETHODCALLTYPE GetDocumentation(
        INT index, BSTR* name, BSTR* docString, DWORD* helpContext, BSTR* helpFile)
        = 0;
    virtual HRESULT STDMETHODCALLTYPE IsName(LPOLESTR name, ULONG hash, BOOL* found) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindName(
        LPOLESTR name, ULONG hash, ITypeInfo** infos, MEMBERID* memids, USHORT* found)
        = 0;
    virtual void STDMETHODCALLTYPE ReleaseTLibAttr(TLIBATTR* attr) = 0;

protected:
    ~ITypeLib() = default;
};

namespace com {

// A parameter: its name, type and direction. VT_USERDEFINED names a type of the same
// library (an enumeration passes as VT_I4; an interface as VT_UNKNOWN or VT_DISPATCH).
struct ParamTable {
    const char* name;
    VARTYPE vt;
    USHORT flags; // PARAMFLAG_
    const char* typeName; // VT_USERDEFINED only
};

// Calls the member on the interface pointer with arguments in declaration order,
// already of the declared types; an out parameter writes retval.
typedef HRESULT (*MemberCall)(void* object, VARIANT* args, VARIANT* retval);

struct FuncTable {
    const char* name;
    DISPID memid;
    INVOKEKIND kind;
    SHORT slot; // vtable slot (0 to 2 IUnknown, 3 to 6 IDispatch)
    const ParamTable* params;
    SHORT paramCount;
    const char* help;
    MemberCall call; // null in dispinterfaces, whose members clients implement
};

struct ConstTable {
    const char* name;
    LONG value;
};

struct ImplTable {
    const char* typeName;
    INT flags; // IMPLTYPEFLAG_
};

struct TypeTable {
    TYPEKIND kind;
    const char* name;
    GUID guid; // GUID_NULL for enumerations
    WORD flags; // TYPEFLAG_
    const char* help; // null: none
    WORD major;
    WORD minor;
    const FuncTable* funcs;
    WORD funcCount;
    const ConstTable* consts;
    WORD constCount;
    const ImplTable* impls;
    WORD implCount;
};

struct TypeLibTable {
    GUID libid;
    const char* name;
    WORD major;
    WORD minor;
    LCID lcid;
    SYSKIND syskind;
    const char* help;
    const TypeTable* types;
    UINT typeCount;
};

// An ITypeLib over the table, which must outlive it.
HRESULT CreateTypeLib(const TypeLibTable& table, ITypeLib** lib);

} // namespace com

// HKEY_CLASSES_ROOT\TypeLib\{libid}\major.minor (help string, <lcid>\win32 or win64 the
// path, FLAGS, HELPDIR) and Interface\{iid} of each automation-compatible or dispatch
// interface (name, ProxyStubClsid and ProxyStubClsid32, TypeLib with its Version).
// Null lib or path: E_INVALIDARG.
HRESULT RegisterTypeLib(ITypeLib* lib, LPCOLESTR fullPath, LPCOLESTR helpDir);
// Removes exactly those keys: the version key (and the library's key once no version
// is left) and the Interface keys that name this library and version.
// TYPE_E_REGISTRYACCESS when the version is not registered.
HRESULT UnRegisterTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, SYSKIND syskind);
