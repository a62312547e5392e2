// ITypeLib and ITypeInfo over a server's tables, and dispatch from them.
#include <com/ErrorInfo.h>
#include <com/TypeLib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <strings.h>
#include <vector>

#include <win32/Text.h>

namespace {

// Serves type information from static-style tables and calls methods through them. CreateTypeLib
// wraps a table in a TypeLibObject, which makes a TypeInfoObject for a type on request; that
// object keeps the library alive and reads its row by index. References between types are indices
// into the same library. A caller usually turns a name into a member id with GetIDsOfNames and
// passes it to Invoke, which picks a row, converts the arguments and runs the row's call function.
// Descriptions handed out go back through the matching Release method. Calls without support end
// here, with a line on stderr and E_NOTIMPL.
HRESULT Gap(const char* function)
{
    std::fprintf(stderr, "com: %s is not offered\n", function);
    return E_NOTIMPL;
}

// Keeps a missing text apart from an empty one: null stays null, while "" goes through AllocBstr.
BSTR TextOrNull(const char* text)
{
    return text ? com::AllocBstr(text) : nullptr;
}

// Names given to GetIDsOfNames need not be BSTRs: they are read to their terminator.
std::string NameText(LPCOLESTR name)
{
    return name ? win32::Utf16ToUtf8(std::u16string_view(name)) : std::string();
}

// Names compare without regard to case. A row without a name matches nothing.
bool SameName(const char* a, const std::string& b)
{
    return a && ::strcasecmp(a, b.c_str()) == 0;
}

class TypeLibObject;

// Holds no data of its own, only a library and an index into its types. Two requests for the same
// type give two separate objects, so callers cannot compare types by pointer.
class TypeInfoObject final : public ITypeInfo {
public:
    TypeInfoObject(TypeLibObject* lib, UINT index);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ITypeInfo)) {
            *object = static_cast<ITypeInfo*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE GetTypeAttr(TYPEATTR** attr) override;
    HRESULT STDMETHODCALLTYPE GetTypeComp(IUnknown**) override { return Gap("ITypeInfo::GetTypeComp"); }
    HRESULT STDMETHODCALLTYPE GetFuncDesc(UINT index, FUNCDESC** desc) override;
    HRESULT STDMETHODCALLTYPE GetVarDesc(UINT index, VARDESC** desc) override;
    HRESULT STDMETHODCALLTYPE GetNames(MEMBERID memid, BSTR* names, UINT maxNames, UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetRefTypeOfImplType(UINT index, HREFTYPE* ref) override;
    HRESULT STDMETHODCALLTYPE GetImplTypeFlags(UINT index, INT* flags) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* memids) override;
    HRESULT STDMETHODCALLTYPE Invoke(void* object, MEMBERID memid, WORD flags, DISPPARAMS* params,
        VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) override;
    HRESULT STDMETHODCALLTYPE GetDocumentation(
        MEMBERID memid, BSTR* name, BSTR* docString, DWORD* helpContext, BSTR* helpFile) override;
    HRESULT STDMETHODCALLTYPE GetDllEntry(MEMBERID, INVOKEKIND, BSTR*, BSTR*, WORD*) override
    {
        return Gap("ITypeInfo::GetDllEntry");
    }
    HRESULT STDMETHODCALLTYPE GetRefTypeInfo(HREFTYPE ref, ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE AddressOfMember(MEMBERID, INVOKEKIND, void**) override
    {
        return Gap("ITypeInfo::AddressOfMember");
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID, void**) override
    {
        return Gap("ITypeInfo::CreateInstance");
    }
    HRESULT STDMETHODCALLTYPE GetMops(MEMBERID, BSTR*) override { return Gap("ITypeInfo::GetMops"); }
    HRESULT STDMETHODCALLTYPE GetContainingTypeLib(ITypeLib** lib, UINT* index) override;
    // Pairs with the new in GetTypeAttr; the function and variable descriptions come from calloc
    // and need free instead.
    void STDMETHODCALLTYPE ReleaseTypeAttr(TYPEATTR* attr) override { delete attr; }
    void STDMETHODCALLTYPE ReleaseFuncDesc(FUNCDESC* desc) override { std::free(desc); }
    void STDMETHODCALLTYPE ReleaseVarDesc(VARDESC* desc) override
    {
        // The VARIANT lies inside the block freed below, so it is cleared first and not freed by
        // itself.
        if (desc)
            VariantClear(desc->lpvarValue);
        std::free(desc);
    }

private:
    ~TypeInfoObject();
    const com::TypeTable& Type() const;
    // The referenced type's index in the library, or -1.
    LONG IndexOf(const char* typeName) const;
    TYPEDESC DescOf(const com::ParamTable& param) const;

    std::atomic<ULONG> references_ { 1 };
    // A counted reference, taken in the constructor and given back in the destructor.
    TypeLibObject* lib_;
    UINT index_;
};

// Keeps no list of the type infos it makes. They refer to the library and it does not refer back,
// so no reference cycle keeps both alive.
class TypeLibObject final : public ITypeLib {
public:
    explicit TypeLibObject(const com::TypeLibTable& table)
        : table(table)
    {
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ITypeLib)) {
            *object = static_cast<ITypeLib*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = --references_;
        if (left == 0)
            delete this;
        return left;
    }

    UINT STDMETHODCALLTYPE GetTypeInfoCount() override { return table.typeCount; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, ITypeInfo** info) override
    {
        if (!info)
            return E_INVALIDARG;
        *info = nullptr;
        // The range check that lets TypeInfoObject use its index later without testing it again.
        if (index >= table.typeCount)
            return TYPE_E_ELEMENTNOTFOUND;
        *info = new (std::nothrow) TypeInfoObject(this, index);
        return *info ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoType(UINT index, TYPEKIND* kind) override
    {
        if (!kind)
            return E_INVALIDARG;
        if (index >= table.typeCount)
            return TYPE_E_ELEMENTNOTFOUND;
        *kind = table.types[index].kind;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) override
    {
        if (!info)
            return E_INVALIDARG;
        *info = nullptr;
        // GUID_NULL finds nothing, even if a type's row has an all-zero guid. With duplicates the
        // first row wins.
        for (UINT i = 0; i < table.typeCount; ++i)
            if (!IsEqualGUID(GUID_NULL, guid) && IsEqualGUID(table.types[i].guid, guid))
                return GetTypeInfo(i, info);
        return TYPE_E_ELEMENTNOTFOUND;
    }
    HRESULT STDMETHODCALLTYPE GetLibAttr(TLIBATTR** attr) override
    {
        if (!attr)
            return E_INVALIDARG;
        *attr = new (std::nothrow)
            TLIBATTR { table.libid, table.lcid, table.syskind, table.major, table.minor, 0 };
        return *attr ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE GetTypeComp(IUnknown**) override { return Gap("ITypeLib::GetTypeComp"); }
    HRESULT STDMETHODCALLTYPE GetDocumentation(
        INT index, BSTR* name, BSTR* docString, DWORD* helpContext, BSTR* helpFile) override
    {
        // -1 stands for the library itself, and 0 up to typeCount - 1 for its types. The sign is
        // tested before the cast, which would turn -1 into a huge number.
        if (index < -1 || (index >= 0 && static_cast<UINT>(index) >= table.typeCount))
            return TYPE_E_ELEMENTNOTFOUND;
        const char* typeName = index < 0 ? table.name : table.types[index].name;
        const char* help = index < 0 ? table.help : table.types[index].help;
        if (name)
            *name = TextOrNull(typeName);
        if (docString)
            *docString = TextOrNull(help);
        if (helpContext)
            *helpContext = 0;
        if (helpFile)
            *helpFile = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsName(LPOLESTR, ULONG, BOOL*) override { return Gap("ITypeLib::IsName"); }
    HRESULT STDMETHODCALLTYPE FindName(LPOLESTR, ULONG, ITypeInfo**, MEMBERID*, USHORT*) override
    {
        return Gap("ITypeLib::FindName");
    }
    void STDMETHODCALLTYPE ReleaseTLibAttr(TLIBATTR* attr) override { delete attr; }

    // A reference and not a copy: the table, with the names and rows it points to, must outlive
    // this object and the type infos made from it.
    const com::TypeLibTable& table;

private:
    ~TypeLibObject() = default;
    std::atomic<ULONG> references_ { 1 };
};

TypeInfoObject::TypeInfoObject(TypeLibObject* lib, UINT index)
    : lib_(lib)
    , index_(index)
{
    lib_->AddRef();
}

// May delete the library when this was the last reference to it. Defined after TypeLibObject
// because it needs the complete class.
TypeInfoObject::~TypeInfoObject()
{
    lib_->Release();
}

ULONG STDMETHODCALLTYPE TypeInfoObject::Release()
{
    const ULONG left = --references_;
    if (left == 0)
        delete this;
    return left;
}

const com::TypeTable& TypeInfoObject::Type() const
{
    return lib_->table.types[index_];
}

// Returns the first type of that name, ignoring case. A null name ends the loop at once and gives
// -1. Each type in the table needs a name, since strcasecmp cannot take null.
LONG TypeInfoObject::IndexOf(const char* typeName) const
{
    for (UINT i = 0; typeName && i < lib_->table.typeCount; ++i)
        if (::strcasecmp(lib_->table.types[i].name, typeName) == 0)
            return static_cast<LONG>(i);
    return -1;
}

TYPEDESC TypeInfoObject::DescOf(const com::ParamTable& param) const
{
    TYPEDESC desc {};
    desc.vt = param.vt;
    // An unknown type name gives -1, which becomes the largest HREFTYPE; GetRefTypeInfo later
    // answers it with TYPE_E_ELEMENTNOTFOUND.
    if (param.vt == VT_USERDEFINED)
        desc.hreftype = static_cast<HREFTYPE>(IndexOf(param.typeName));
    return desc;
}

HRESULT STDMETHODCALLTYPE TypeInfoObject::GetTypeAttr(TYPEATTR** attr)
{
    if (!attr)
        return E_INVALIDARG;
    const com::TypeTable& type = Type();
    auto* out = new (std::nothrow) TYPEATTR {};
    if (!out)
        return E_OUTOFMEMORY;
    out->guid = type.guid;
    out->lcid = lib_->table.lcid;
    out->memidConstructor = MEMBERID_NIL;
    out->memidDestructor = MEMBERID_NIL;
    out->typekind = type.kind;
    out->cFuncs = type.funcCount;
    out->cVars = type.constCount;
    out->cImplTypes = type.implCount;
    out->cbAlignment = sizeof(void*);
    WORD slots = 0;
    // The table size follows from the highest slot and not from the number of rows, so inherited
    // slots without a row count too. A highest slot of 9 gives 10 slots, or 80 bytes with
    // eight-byte pointers.
    for (WORD i = 0; i < type.funcCount; ++i)
        slots = std::max<WORD>(slots, static_cast<WORD>(type.funcs[i].slot + 1));
    // A dispatch type reports a fixed size whatever its rows hold: seven entries, as many as
    // IDispatch has with the three of IUnknown.
    if (type.kind == TKIND_DISPATCH)
        slots = 7;
    out->cbSizeVft = static_cast<WORD>(slots * sizeof(void*));
    out->cbSizeInstance = type.kind == TKIND_ENUM ? sizeof(LONG) : sizeof(void*);
    out->wTypeFlags = type.flags;
    out->wMajorVerNum = type.major;
    out->wMinorVerNum = type.minor;
    *attr = out;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TypeInfoObject::GetFuncDesc(UINT index, FUNCDESC** desc)
{
    if (!desc)
        return E_INVALIDARG;
    *desc = nullptr;
    const com::TypeTable& type = Type();
    if (index >= type.funcCount)
        return TYPE_E_ELEMENTNOTFOUND;
    const com::FuncTable& func = type.funcs[index];
    // One block: the description, its parameters, and what out parameters point to.
    const size_t count = static_cast<size_t>(func.paramCount);
    // A single allocation lets ReleaseFuncDesc drop everything with one free. With two parameters
    // it holds the FUNCDESC, two ELEMDESCs and then two TYPEDESCs. The zero fill covers the fields
    // not set below.
    auto* block = static_cast<BYTE*>(
        std::calloc(1, sizeof(FUNCDESC) + count * (sizeof(ELEMDESC) + sizeof(TYPEDESC))));
    if (!block)
        return E_OUTOFMEMORY;
    auto* out = reinterpret_cast<FUNCDESC*>(block);
    auto* params = reinterpret_cast<ELEMDESC*>(block + sizeof(FUNCDESC));
    auto* pointees = reinterpret_cast<TYPEDESC*>(block + sizeof(FUNCDESC) + count * sizeof(ELEMDESC));
    out->memid = func.memid;
    // Null for a function without parameters, so that it does not point at the end of the block.
    out->lprgelemdescParam = count ? params : nullptr;
    out->funckind = type.kind == TKIND_DISPATCH ? FUNC_DISPATCH : FUNC_PUREVIRTUAL;
    out->invkind = func.kind;
    out->callconv = CC_STDCALL;
    out->cParams = func.paramCount;
    // A byte offset and not a slot number: slot 7 becomes 56 with eight-byte pointers.
    out->oVft = static_cast<SHORT>(func.slot * static_cast<SHORT>(sizeof(void*)));
    out->elemdescFunc.tdesc.vt = type.kind == TKIND_DISPATCH ? VT_VOID : VT_HRESULT;
    for (size_t i = 0; i < count; ++i) {
        const com::ParamTable& param = func.params[i];
        params[i].paramdesc.wParamFlags = param.flags;
        // The table gives the type an out parameter points to. The pointer is added here: an out
        // VT_I4 is described as VT_PTR with lptdesc leading to a VT_I4 in the third part of the
        // block.
        if (param.flags & PARAMFLAG_FOUT) {
            pointees[i] = DescOf(param);
            params[i].tdesc.vt = VT_PTR;
            params[i].tdesc.lptdesc = &pointees[i];
        } else {
            params[i].tdesc = DescOf(param);
        }
    }
    *desc = out;
    return S_OK;
}

// Describes a named constant. Its value sits in a VARIANT directly behind the VARDESC in the same
// block, so both go together in ReleaseVarDesc.
HRESULT STDMETHODCALLTYPE TypeInfoObject::GetVarDesc(UINT index, VARDESC** desc)
{
    if (!desc)
        return E_INVALIDARG;
    *desc = nullptr;
    const com::TypeTable& type = Type();
    if (index >= type.constCount)
        return TYPE_E_ELEMENTNOTFOUND;
    auto* block = static_cast<BYTE*>(std::calloc(1, sizeof(VARDESC) + sizeof(VARIANT)));
    if (!block)
        return E_OUTOFMEMORY;
    auto* out = reinterpret_cast<VARDESC*>(block);
    auto* value = reinterpret_cast<VARIANT*>(block + sizeof(VARDESC));
    value->vt = VT_I4;
    value->lVal = type.consts[index].value;
    // GetNames and GetDocumentation recognise constants by the same base, so the three places must
    // change together. Index 2 gives 0x40000002.
    out->memid = static_cast<MEMBERID>(0x40000000 + index); // constants are numbered as MIDL numbers them
    out->lpvarValue = value;
    out->elemdescVar.tdesc.vt = VT_I4;
    out->varkind = VAR_CONST;
    *desc = out;
    return S_OK;
}

// Writes the member's name first and parameter names after it, up to maxNames, and count tells how
// many were written. The caller owns these strings.
HRESULT STDMETHODCALLTYPE TypeInfoObject::GetNames(MEMBERID memid, BSTR* names, UINT maxNames, UINT* count)
{
    if (!names || !count)
        return E_INVALIDARG;
    *count = 0;
    const com::TypeTable& type = Type();
    for (WORD i = 0; i < type.funcCount; ++i) {
        const com::FuncTable& func = type.funcs[i];
        // Rows can share a member id, such as the get and put of a property. The first match
        // supplies the names and ends the search.
        if (func.memid != memid)
            continue;
        if (maxNames > 0)
            names[(*count)++] = com::AllocBstr(func.name);
        for (SHORT p = 0; p < func.paramCount && *count < maxNames; ++p) {
            // A put's value and a retval have no name a caller may use.
            if (func.kind == INVOKE_PROPERTYPUT || (func.params[p].flags & PARAMFLAG_FRETVAL))
                continue;
            names[(*count)++] = com::AllocBstr(func.params[p].name);
        }
        return S_OK;
    }
    // Reached when no function has this id; constants have a name but no parameters.
    for (WORD i = 0; i < type.constCount; ++i)
        if (memid == static_cast<MEMBERID>(0x40000000 + i)) {
            if (maxNames > 0)
                names[(*count)++] = com::AllocBstr(type.consts[i].name);
            return S_OK;
        }
    return TYPE_E_ELEMENTNOTFOUND;
}

HRESULT STDMETHODCALLTYPE TypeInfoObject::GetRefTypeOfImplType(UINT index, HREFTYPE* ref)
{
    if (!ref)
        return E_INVALIDARG;
    const com::TypeTable& type = Type();
    if (index >= type.implCount)
        return TYPE_E_ELEMENTNOTFOUND;
    // The table names the implemented type, and the index found becomes the handle GetRefTypeInfo
    // accepts. A name that is not in this library is reported as not found.
    const LONG found = IndexOf(type.impls[index].typeName);
    if (found < 0)
        return TYPE_E_ELEMENTNOTFOUND;
    *ref = static_cast<HREFTYPE>(found);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TypeInfoObject::GetImplTypeFlags(UINT index, INT* flags)
{
    if (!flags)
        return E_INVALIDARG;
    const com::TypeTable& type = Type();
    if (index >= type.implCount)
        return TYPE_E_ELEMENTNOTFOUND;
    *flags = type.impls[index].flags;
    return S_OK;
}

// names[0] is the member and the rest are its parameters, whose ids are their positions from 0.
// For a method with parameters a and b, asking for the method and "b" gives its member id and 1.
HRESULT STDMETHODCALLTYPE TypeInfoObject::GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* memids)
{
    if (!names || !memids || count == 0)
        return E_INVALIDARG;
    // Filled in beforehand, so names that are not found keep DISPID_UNKNOWN on the error paths as
    // well.
    for (UINT i = 0; i < count; ++i)
        memids[i] = DISPID_UNKNOWN;
    const com::TypeTable& type = Type();
    const std::string member = NameText(names[0]);
    const com::FuncTable* found = nullptr;
    for (WORD i = 0; i < type.funcCount && !found; ++i)
        if (SameName(type.funcs[i].name, member))
            found = &type.funcs[i];
    if (!found)
        return DISP_E_UNKNOWNNAME;
    memids[0] = found->memid;
    HRESULT hr = S_OK;
    for (UINT n = 1; n < count; ++n) {
        const std::string name = NameText(names[n]);
        bool matched = false;
        // Named arguments are looked up among the member's rows of the same DISPID.
        for (WORD i = 0; i < type.funcCount && !matched; ++i) {
            const com::FuncTable& func = type.funcs[i];
            if (func.memid != found->memid)
                continue;
            for (SHORT p = 0; p < func.paramCount; ++p)
                if (SameName(func.params[p].name, name)) {
                    memids[n] = p;
                    matched = true;
                    break;
                }
        }
        // The loop goes on after a miss, so the caller sees from the ids which names failed.
        if (!matched)
            hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

HRESULT STDMETHODCALLTYPE TypeInfoObject::GetDocumentation(
    MEMBERID memid, BSTR* name, BSTR* docString, DWORD* helpContext, BSTR* helpFile)
{
    const com::TypeTable& type = Type();
    const char* itemName = nullptr;
    const char* help = nullptr;
    // MEMBERID_NIL asks about the type itself and not about one of its members.
    if (memid == MEMBERID_NIL) {
        itemName = type.name;
        help = type.help;
    } else {
        for (WORD i = 0; i < type.funcCount && !itemName; ++i)
            if (type.funcs[i].memid == memid) {
                itemName = type.funcs[i].name;
                help = type.funcs[i].help;
            }
        // Functions are searched before constants. A constant has no help text here, so its
        // docString comes back null.
        for (WORD i = 0; i < type.constCount && !itemName; ++i)
            if (memid == static_cast<MEMBERID>(0x40000000 + i))
                itemName = type.consts[i].name;
        if (!itemName)
            return TYPE_E_ELEMENTNOTFOUND;
    }
    if (name)
        *name = TextOrNull(itemName);
    if (docString)
        *docString = TextOrNull(help);
    if (helpContext)
        *helpContext = 0;
    if (helpFile)
        *helpFile = nullptr;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TypeInfoObject::GetRefTypeInfo(HREFTYPE ref, ITypeInfo** info)
{
    if (!info)
        return E_INVALIDARG;
    // A handle is simply the type's index in this library, so GetTypeInfo also does the range
    // check.
    return lib_->GetTypeInfo(ref, info);
}

HRESULT STDMETHODCALLTYPE TypeInfoObject::GetContainingTypeLib(ITypeLib** lib, UINT* index)
{
    // Either output may be left null. The library pointer carries a reference the caller must
    // release.
    if (lib) {
        *lib = lib_;
        lib_->AddRef();
    }
    if (index)
        *index = index_;
    return S_OK;
}

// The type an argument is converted to before the call.
VARTYPE CallType(const com::ParamTable& param)
{
    // A user-defined type is passed as a 32-bit integer, as an enum value is.
    return param.vt == VT_USERDEFINED ? static_cast<VARTYPE>(VT_I4) : param.vt;
}

// Moves the error details the failed call left on this thread into the caller's EXCEPINFO, whose
// strings then belong to the caller. Earlier contents are overwritten and not freed.
void FillException(EXCEPINFO* excepInfo, HRESULT hr)
{
    if (!excepInfo)
        return;
    *excepInfo = EXCEPINFO {};
    excepInfo->scode = hr;
    IErrorInfo* info = nullptr;
    // GetErrorInfo also removes the error object from the thread, so it cannot be taken for the
    // cause of a later failure. Without one, only scode is set.
    if (GetErrorInfo(0, &info) == S_OK) {
        info->GetSource(&excepInfo->bstrSource);
        info->GetDescription(&excepInfo->bstrDescription);
        info->GetHelpFile(&excepInfo->bstrHelpFile);
        info->GetHelpContext(&excepInfo->dwHelpContext);
        info->Release();
    }
}

// Finds the row for the member and kind of call, checks the argument count, converts the arguments
// into a temporary array in parameter order and calls the row's function. Failures before the call
// return their own DISP_E code; a failure of the call itself becomes DISP_E_EXCEPTION, with its
// code in excepInfo.
HRESULT STDMETHODCALLTYPE TypeInfoObject::Invoke(void* object, MEMBERID memid, WORD flags, DISPPARAMS* params,
    VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr)
{
    if (!object || !params || (params->cArgs > 0 && !params->rgvarg)
        || (params->cNamedArgs > 0 && !params->rgdispidNamedArgs) || params->cNamedArgs > params->cArgs)
        return E_INVALIDARG;
    const com::TypeTable& type = Type();
    const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    const com::FuncTable* func = nullptr;
    bool known = false;
    // The first pass looks for a method, the second for a property get. With both flags set and a
    // get row listed before a method row, the method is still chosen. For a put both passes apply
    // the same test.
    for (int pass = 0; pass < 2 && !func; ++pass)
        for (WORD i = 0; i < type.funcCount; ++i) {
            const com::FuncTable& row = type.funcs[i];
            if (row.memid != memid)
                continue;
            known = true;
            // A caller asking method-or-get gets the method first.
            const bool fits = put ? (row.kind == INVOKE_PROPERTYPUT && (flags & DISPATCH_PROPERTYPUT))
                    || (row.kind == INVOKE_PROPERTYPUTREF && (flags & DISPATCH_PROPERTYPUTREF))
                : pass == 0 ? (row.kind == INVOKE_FUNC && (flags & DISPATCH_METHOD))
                            : (row.kind == INVOKE_PROPERTYGET && (flags & DISPATCH_PROPERTYGET));
            if (fits) {
                func = &row;
                break;
            }
        }
    if (!known || !func || !func->call)
        return DISP_E_MEMBERNOTFOUND;

    // Named arguments: only a put's value, named DISPID_PROPERTYPUT.
    if (put) {
        // A put may leave its value unnamed or name it DISPID_PROPERTYPUT; other names are
        // refused.
        if (params->cNamedArgs > 1
            || (params->cNamedArgs == 1 && params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT))
            return DISP_E_NONAMEDARGS;
    } else if (params->cNamedArgs > 0) {
        return DISP_E_NONAMEDARGS;
    }
    UINT inputs = 0;
    // A retval parameter is not passed in by the caller, since its value travels back through
    // result.
    for (SHORT p = 0; p < func->paramCount; ++p)
        if (!(func->params[p].flags & PARAMFLAG_FRETVAL))
            ++inputs;
    // The count has to match exactly; there are no defaults for arguments left out.
    if (params->cArgs != inputs)
        return DISP_E_BADPARAMCOUNT;

    // One entry per parameter, the retval included, so args[p] always belongs to params[p]. All
    // start empty, which makes the clean-up below valid even if conversion stops halfway.
    std::vector<VARIANT> args(static_cast<size_t>(func->paramCount));
    for (VARIANT& arg : args)
        VariantInit(&arg);
    VARIANT retval;
    VariantInit(&retval);
    HRESULT hr = S_OK;
    UINT input = 0;
    for (SHORT p = 0; p < func->paramCount && SUCCEEDED(hr); ++p) {
        const com::ParamTable& param = func->params[p];
        if (param.flags & PARAMFLAG_FRETVAL)
            continue;
        // Arguments come last first.
        const UINT position = params->cArgs - 1 - input++;
        // With three arguments, the first input parameter reads rgvarg[2] and the last reads
        // rgvarg[0]. The counter moves for inputs only, so a skipped retval does not shift the
        // rest.
        const VARIANT& given = params->rgvarg[position];
        // A VARIANT parameter takes the value in whatever type it has, with a by-reference
        // argument resolved to a copy. Other parameters are converted to the type in the table.
        if (param.vt == VT_VARIANT)
            hr = VariantCopyInd(&args[p], &given);
        else
            hr = VariantChangeType(&args[p], &given, 0, CallType(param));
        if (FAILED(hr)) {
            // Reports the position in rgvarg, which is the reversed order and not the parameter
            // number.
            if (argErr)
                *argErr = position;
            // Overflow and lack of memory keep their codes; other conversion failures are reported
            // as a type mismatch.
            if (hr != DISP_E_OVERFLOW && hr != E_OUTOFMEMORY)
                hr = DISP_E_TYPEMISMATCH;
        }
    }
    if (SUCCEEDED(hr)) {
        // The object pointer goes through unchanged, without a QueryInterface, so it must already
        // be the interface the row's function expects.
        hr = func->call(object, args.data(), &retval);
        if (FAILED(hr)) {
            FillException(excepInfo, hr);
            hr = DISP_E_EXCEPTION;
        } else if (result) {
            // The caller hands an empty VARIANT: it is written, not cleared.
            *result = retval;
            // The plain assignment handed the contents to the caller. Emptying retval keeps the
            // VariantClear below from freeing them.
            VariantInit(&retval);
        }
    }
    // Runs for success and failure alike. The arguments are copies, so clearing them does not
    // touch the caller's rgvarg.
    for (VARIANT& arg : args)
        VariantClear(&arg);
    VariantClear(&retval);
    return hr;
}

} // namespace

namespace com {

// Starts the library with one reference, owned by the caller. The table is not copied, so it must
// stay in place as long as the library or one of its type infos exists.
HRESULT CreateTypeLib(const TypeLibTable& table, ITypeLib** lib)
{
    if (!lib)
        return E_INVALIDARG;
    *lib = new (std::nothrow) TypeLibObject(table);
    return *lib ? S_OK : E_OUTOFMEMORY;
}

} // namespace com
