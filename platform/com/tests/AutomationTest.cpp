// VARIANT conversions, SAFEARRAYs, error information and ProgIDs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>

#include <com/Automation.h>
#include <com/ErrorInfo.h>
#include <testsupport/RegistryRoot.h>
#include <win32/Errors.h>
#include <win32/Registry.h>

namespace {

// A VARIANT that clears itself.
struct Var : VARIANT {
    // Starts as VT_EMPTY, so a Var that is never filled can still be cleared.
    Var() { VariantInit(this); }
    // Frees whatever the VARIANT holds at scope end, so a pointer stored here must carry its own
    // reference or allocation. Borrowed pointers go in a plain VARIANT instead.
    ~Var() { VariantClear(this); }
    // A bitwise copy would let two destructors free the same BSTR, array or object.
    Var(const Var&) = delete;
    Var& operator=(const Var&) = delete;
};

// Overwrites v without clearing it, so v must own nothing beforehand; afterwards it owns the new
// BSTR. A null text gives VT_BSTR with a null pointer, which is a different input from a VT_EMPTY
// variant.
void SetText(VARIANT& v, const char* text)
{
    v.vt = VT_BSTR;
    v.bstrVal = text ? com::AllocBstr(text) : nullptr;
}

// An object whose default member answers a fixed value, or nothing.
class ValueObject final : public IDispatch {
public:
    // With hasValue false, Invoke refuses even the default member, which lets a test reach the
    // failure path.
    explicit ValueObject(LONG value, bool hasValue = true)
        : value_(value)
        , hasValue_(hasValue)
    {
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        // One pointer serves both interfaces, and the reference added here is the caller's to
        // release.
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch)) {
            *object = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    // Counts without deleting, because the tests keep these objects on the stack and read the
    // count after the last Release.
    ULONG STDMETHODCALLTYPE Release() override { return --references; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override
    {
        return E_NOTIMPL;
    }
    // Serves a single request: a property get of DISPID_VALUE with no arguments. The flag is
    // tested as a bit, so a get combined with a method call is served too.
    HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* params,
        VARIANT* result, EXCEPINFO*, UINT*) override
    {
        if (!hasValue_ || member != DISPID_VALUE || !(flags & DISPATCH_PROPERTYGET) || params->cArgs != 0)
            return DISP_E_MEMBERNOTFOUND;
        // Written over without clearing, so the caller's result must own nothing at this point.
        result->vt = VT_I4;
        result->lVal = value_;
        return S_OK;
    }
    // The 1 stands for the test's own hold. A count back at 1 shows that the calls in between
    // released what they took.
    ULONG references = 1;

private:
    LONG value_;
    bool hasValue_;
};

// One row of the conversion table. make fills a freshly initialised VARIANT and may leave it
// owning a BSTR or an array. It is a plain function pointer, so its lambdas cannot capture.
struct Conversion {
    const char* what;
    void (*make)(VARIANT&);
    VARTYPE to;
    HRESULT expected;
    const char* text; // the result as a BSTR conversion shows it, when it succeeded
};

// Renders a result through the same VariantChangeType that is being tested. A boolean true
// therefore shows as "-1", and a value that cannot become text shows as a marker no row expects.
std::string Shown(const VARIANT& v)
{
    if (v.vt == VT_BSTR)
        return com::BstrToUtf8(v.bstrVal);
    Var text;
    if (FAILED(VariantChangeType(&text, &v, 0, VT_BSTR)))
        return "<unshowable>";
    return com::BstrToUtf8(text.bstrVal);
}

} // namespace

// Converts each row into a target that already holds a known value, so success is judged by type
// and text, and failure by the target staying as it was.
TEST(Variant, ConvertsByThePlatformsRules)
{
    // Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. The range is checked on both
    // edges, since 2147483648.0 is one past the largest LONG while its negative is exactly the
    // smallest. VARIANT_TRUE is -1, which is why booleans turn into "-1" and not "1".
    const Conversion cases[] = {
        { "2.5 rounds to even", [](VARIANT& v) { v.vt = VT_R8, v.dblVal = 2.5; }, VT_I4, S_OK, "2" },
        { "3.5 rounds to even", [](VARIANT& v) { v.vt = VT_R8, v.dblVal = 3.5; }, VT_I4, S_OK, "4" },
        { "2.6 rounds up", [](VARIANT& v) { v.vt = VT_R8, v.dblVal = 2.6; }, VT_I4, S_OK, "3" },
        { "-2.5 rounds to even", [](VARIANT& v) { v.vt = VT_R8, v.dblVal = -2.5; }, VT_I4, S_OK, "-2" },
        { "1e20 does not fit", [](VARIANT& v) { v.vt = VT_R8, v.dblVal = 1e20; }, VT_I4, DISP_E_OVERFLOW,
            "" },
        { "2^31 does not fit", [](VARIANT& v) { v.vt = VT_R8, v.dblVal = 2147483648.0; }, VT_I4,
            DISP_E_OVERFLOW, "" },
        { "-2^31 fits", [](VARIANT& v) { v.vt = VT_R8, v.dblVal = -2147483648.0; }, VT_I4, S_OK,
            "-2147483648" },
        { "NaN does not fit", [](VARIANT& v) { v.vt = VT_R8, v.dblVal = std::nan(""); }, VT_I4,
            DISP_E_OVERFLOW, "" },
        { "I8 past 32 bits", [](VARIANT& v) { v.vt = VT_I8, v.llVal = 1ll << 32; }, VT_I4, DISP_E_OVERFLOW,
            "" },
        { "negative to UI4", [](VARIANT& v) { v.vt = VT_I4, v.lVal = -1; }, VT_UI4, DISP_E_OVERFLOW, "" },
        { "300 to UI1", [](VARIANT& v) { v.vt = VT_I4, v.lVal = 300; }, VT_UI1, DISP_E_OVERFLOW, "" },
        { "numeric text", [](VARIANT& v) { SetText(v, "12"); }, VT_I4, S_OK, "12" },
        { "text with blanks", [](VARIANT& v) { SetText(v, "  -7 "); }, VT_I4, S_OK, "-7" },
        { "text 2.5 rounds", [](VARIANT& v) { SetText(v, "2.5"); }, VT_I4, S_OK, "2" },
        { "text exponent", [](VARIANT& v) { SetText(v, "1.5e3"); }, VT_R8, S_OK, "1500" },
        { "text too large", [](VARIANT& v) { SetText(v, "1e400"); }, VT_R8, DISP_E_OVERFLOW, "" },
        { "text comma is no point", [](VARIANT& v) { SetText(v, "2,5"); }, VT_R8, DISP_E_TYPEMISMATCH, "" },
        { "word", [](VARIANT& v) { SetText(v, "ON"); }, VT_I4, DISP_E_TYPEMISMATCH, "" },
        { "word to R8", [](VARIANT& v) { SetText(v, "ON"); }, VT_R8, DISP_E_TYPEMISMATCH, "" },
        { "empty text", [](VARIANT& v) { SetText(v, ""); }, VT_I4, DISP_E_TYPEMISMATCH, "" },
        { "null BSTR", [](VARIANT& v) { SetText(v, nullptr); }, VT_I4, DISP_E_TYPEMISMATCH, "" },
        { "true is -1", [](VARIANT& v) { v.vt = VT_BOOL, v.boolVal = VARIANT_TRUE; }, VT_I4, S_OK, "-1" },
        { "true as text", [](VARIANT& v) { v.vt = VT_BOOL, v.boolVal = VARIANT_TRUE; }, VT_BSTR, S_OK, "-1" },
        { "5 to bool", [](VARIANT& v) { v.vt = VT_I4, v.lVal = 5; }, VT_BOOL, S_OK, "-1" },
        { "text True to bool", [](VARIANT& v) { SetText(v, "True"); }, VT_BOOL, S_OK, "-1" },
        { "null fails", [](VARIANT& v) { v.vt = VT_NULL; }, VT_I4, DISP_E_TYPEMISMATCH, "" },
        { "null to text fails", [](VARIANT& v) { v.vt = VT_NULL; }, VT_BSTR, DISP_E_TYPEMISMATCH, "" },
        { "empty is 0", [](VARIANT& v) { v.vt = VT_EMPTY; }, VT_I4, S_OK, "0" },
        { "empty is empty text", [](VARIANT& v) { v.vt = VT_EMPTY; }, VT_BSTR, S_OK, "" },
        { "double as text", [](VARIANT& v) { v.vt = VT_R8, v.dblVal = 1e20; }, VT_BSTR, S_OK, "1E+20" },
        { "short double as text", [](VARIANT& v) { v.vt = VT_R8, v.dblVal = 2.5; }, VT_BSTR, S_OK, "2.5" },
        { "error code", [](VARIANT& v) { v.vt = VT_ERROR, v.scode = E_FAIL; }, VT_I4, DISP_E_TYPEMISMATCH,
            "" },
        { "array", [](VARIANT& v) { v.vt = VT_ARRAY | VT_I4, v.parray = SafeArrayCreateVector(VT_I4, 0, 2); },
            VT_I4, DISP_E_TYPEMISMATCH, "" },
        { "to a reference", [](VARIANT& v) { v.vt = VT_I4, v.lVal = 1; }, VT_BYREF | VT_I4, DISP_E_BADVARTYPE,
            "" },
        { "bad source type", [](VARIANT& v) { v.vt = 15; }, VT_I4, DISP_E_BADVARTYPE, "" },
        { "dates are a gap", [](VARIANT& v) { v.vt = VT_DATE, v.date = 1; }, VT_I4, E_NOTIMPL, "" },
    };
    for (const Conversion& c : cases) {
        // Declared inside the loop so that this row's BSTR or array is freed before the next row.
        Var source;
        c.make(source);
        Var target;
        // No row converts to VT_I2, so finding this type and 77 afterwards proves that the target
        // was not touched.
        target.vt = VT_I2;
        target.iVal = 77;
        EXPECT_EQ(c.expected, VariantChangeType(&target, &source, 0, c.to)) << c.what;
        if (c.expected == S_OK) {
            // The type needs its own check because the text hides it: a VT_I4 of 2 and a VT_R8 of
            // 2 would both show as "2".
            EXPECT_EQ(c.to, target.vt) << c.what;
            EXPECT_EQ(c.text, Shown(target)) << c.what;
        } else {
            EXPECT_EQ(VT_I2, target.vt) << c.what << ": a failure leaves the target";
            EXPECT_EQ(77, target.iVal) << c.what;
        }
    }
}

TEST(Variant, ConvertsInPlaceThroughReferencesAndObjects)
{
    Var v;
    SetText(v, "41");
    // Source and target are the same VARIANT, so the text has to be read before the old BSTR gives
    // way to the number.
    ASSERT_EQ(S_OK, VariantChangeType(&v, &v, 0, VT_I4));
    EXPECT_EQ(VT_I4, v.vt);
    EXPECT_EQ(41, v.lVal);

    LONG referenced = 9;
    VARIANT reference;
    VariantInit(&reference);
    // The VARIANT points at the local instead of holding a value. It owns nothing and needs no
    // clearing, but the local must outlive it.
    reference.vt = VT_BYREF | VT_I4;
    reference.plVal = &referenced;
    Var converted;
    ASSERT_EQ(S_OK, VariantChangeType(&converted, &reference, 0, VT_BSTR));
    EXPECT_EQ("9", com::BstrToUtf8(converted.bstrVal));

    // An object converts through its default member, once.
    ValueObject object(5);
    // A plain VARIANT, because it borrows the object without adding a reference; a Var would
    // release one that was never taken.
    VARIANT holder;
    VariantInit(&holder);
    holder.vt = VT_DISPATCH;
    holder.pdispVal = &object;
    Var number;
    // Invoke answers VT_I4 with 5, which is then converted on to the requested VT_R8.
    ASSERT_EQ(S_OK, VariantChangeType(&number, &holder, 0, VT_R8));
    EXPECT_EQ(5.0, number.dblVal);
    // The flag forbids asking the default member, so the same object that converted just now is
    // refused.
    EXPECT_EQ(DISP_E_TYPEMISMATCH, VariantChangeType(&number, &holder, VARIANT_NOVALUEPROP, VT_R8));
    ValueObject valueless(0, false);
    // Replaced without a Release, since holder took no reference on the first object.
    holder.pdispVal = &valueless;
    EXPECT_EQ(DISP_E_TYPEMISMATCH, VariantChangeType(&number, &holder, 0, VT_I4));
    holder.pdispVal = nullptr;
    EXPECT_EQ(DISP_E_TYPEMISMATCH, VariantChangeType(&number, &holder, 0, VT_I4));
    // Both counts are back at the test's own reference, after the failed conversions as well as
    // the successful one.
    EXPECT_EQ(1u, object.references);
    EXPECT_EQ(1u, valueless.references);
}

// Follows one object's count: 1 for the test, 2 with source, 3 with the copy, then back down as
// each holder is cleared.
TEST(Variant, CopiesDeeplyAndClearsWhatItOwns)
{
    ValueObject object(1);
    Var source;
    source.vt = VT_DISPATCH;
    source.pdispVal = &object;
    // Pays for the pointer stored in source, which VariantClear will release.
    object.AddRef();
    {
        // The inner scope ends the copy's life, so its destructor gives back the third reference
        // before the next check.
        Var copy;
        ASSERT_EQ(S_OK, VariantCopy(&copy, &source));
        EXPECT_EQ(3u, object.references);
    }
    EXPECT_EQ(2u, object.references);
    // Clearing also resets the type to VT_EMPTY, so the destructor's later clear does not release
    // the object again.
    VariantClear(&source);
    EXPECT_EQ(1u, object.references);

    Var text;
    SetText(text, "abc");
    Var copy;
    ASSERT_EQ(S_OK, VariantCopy(&copy, &text));
    // Both variants free their text on destruction, so the copy must have a BSTR of its own.
    EXPECT_NE(text.bstrVal, copy.bstrVal);
    EXPECT_EQ("abc", com::BstrToUtf8(copy.bstrVal));

    // Kept out of Var because clearing it is expected to fail; it holds nothing to free.
    VARIANT bad;
    VariantInit(&bad);
    bad.vt = 0x7F;
    EXPECT_EQ(DISP_E_BADVARTYPE, VariantClear(&bad));
    // copy still holds "abc" from the successful copy above, which makes a wrongly cleared target
    // visible.
    EXPECT_EQ(DISP_E_BADVARTYPE, VariantCopy(&copy, &bad));
    EXPECT_EQ(VT_BSTR, copy.vt) << "a refused copy leaves the target";
    EXPECT_EQ(E_INVALIDARG, VariantClear(nullptr));
}

TEST(SafeArray, KeepsBoundsAndElementsLeftmostFastest)
{
    // Each bound is an element count followed by a lower index, with the leftmost dimension first.
    SAFEARRAYBOUND bounds[2] = { { 3, 1 }, { 2, -1 } }; // 3 columns from 1, 2 rows from -1
    SAFEARRAY* array = SafeArrayCreate(VT_I4, 2, bounds);
    ASSERT_NE(nullptr, array);
    EXPECT_EQ(2u, SafeArrayGetDim(array));
    EXPECT_EQ(4u, SafeArrayGetElemsize(array));
    LONG bound = 0;
    // Dimensions are numbered from 1. The upper bound is lower plus count minus 1: 1 + 3 - 1 = 3
    // for columns and -1 + 2 - 1 = 0 for rows.
    EXPECT_EQ(S_OK, SafeArrayGetLBound(array, 1, &bound));
    EXPECT_EQ(1, bound);
    EXPECT_EQ(S_OK, SafeArrayGetUBound(array, 1, &bound));
    EXPECT_EQ(3, bound);
    EXPECT_EQ(S_OK, SafeArrayGetLBound(array, 2, &bound));
    EXPECT_EQ(-1, bound);
    EXPECT_EQ(S_OK, SafeArrayGetUBound(array, 2, &bound));
    EXPECT_EQ(0, bound);
    EXPECT_EQ(DISP_E_BADINDEX, SafeArrayGetLBound(array, 0, &bound));
    EXPECT_EQ(DISP_E_BADINDEX, SafeArrayGetUBound(array, 3, &bound));
    EXPECT_EQ(2u, array->rgsabound[0].cElements) << "stored rightmost dimension first";

    for (LONG row = -1; row <= 0; ++row)
        for (LONG column = 1; column <= 3; ++column) {
            // Indices are passed leftmost dimension first, so the column comes before the row.
            LONG indices[2] = { column, row };
            // Gives -9, -8, -7 for row -1 and 1, 2, 3 for row 0, so every cell can be told from
            // the others.
            LONG value = row * 10 + column;
            ASSERT_EQ(S_OK, SafeArrayPutElement(array, indices, &value));
        }
    // Column 4 is one past the upper bound while row 0 is valid, so a single bad index is enough
    // for refusal.
    LONG outside[2] = { 4, 0 };
    LONG value = 0;
    EXPECT_EQ(DISP_E_BADINDEX, SafeArrayPutElement(array, outside, &value));
    EXPECT_EQ(DISP_E_BADINDEX, SafeArrayGetElement(array, outside, &value));

    void* data = nullptr;
    ASSERT_EQ(S_OK, SafeArrayAccessData(array, &data));
    const LONG* cells = static_cast<const LONG*>(data);
    // A cell's offset is (column - 1) + (row + 1) * 3. Column 1 of row -1 is at 0, and column 1 of
    // row 0 is at 3.
    EXPECT_EQ(-9, cells[0]);
    EXPECT_EQ(-8, cells[1]);
    EXPECT_EQ(1, cells[3]);
    // Access to the data holds a lock. The refused destroy must leave the array intact, since it
    // is used again below.
    EXPECT_EQ(DISP_E_ARRAYISLOCKED, SafeArrayDestroy(array));
    EXPECT_EQ(S_OK, SafeArrayUnaccessData(array));
    // The lock count is already zero, so an unmatched release is an error and does not go below
    // it.
    EXPECT_EQ(E_UNEXPECTED, SafeArrayUnaccessData(array));
    VARTYPE vt = 0;
    EXPECT_EQ(S_OK, SafeArrayGetVartype(array, &vt));
    EXPECT_EQ(VT_I4, vt);
    EXPECT_EQ(S_OK, SafeArrayDestroy(array));

    EXPECT_EQ(nullptr, SafeArrayCreate(VT_I4, 0, bounds));
    EXPECT_EQ(nullptr, SafeArrayCreate(VT_VOID, 1, bounds));
}

TEST(SafeArray, CopiesAndReleasesTextsObjectsAndVariants)
{
    ValueObject object(1);
    SAFEARRAY* objects = SafeArrayCreateVector(VT_DISPATCH, 0, 2);
    LONG index = 1;
    // For objects the interface pointer itself is passed, not its address. The array adds its own
    // reference. Element 0 is not stored, so the copy and the clear below also meet an empty slot.
    ASSERT_EQ(S_OK, SafeArrayPutElement(objects, &index, static_cast<IDispatch*>(&object)));
    EXPECT_EQ(2u, object.references);
    Var holder;
    // From here holder owns the array, so the test must not destroy it separately.
    holder.vt = VT_ARRAY | VT_DISPATCH;
    holder.parray = objects;
    {
        Var copy;
        ASSERT_EQ(S_OK, VariantCopy(&copy, &holder));
        EXPECT_NE(objects, copy.parray);
        // The copied array holds its own reference beside the test's and the first array's.
        EXPECT_EQ(3u, object.references);
    }
    EXPECT_EQ(2u, object.references);
    VariantClear(&holder);
    EXPECT_EQ(1u, object.references);

    SAFEARRAY* texts = SafeArrayCreateVector(VT_BSTR, 0, 1);
    index = 0;
    BSTR text = com::AllocBstr("x");
    // The BSTR is passed directly as well, and the array keeps a copy, which is why the original
    // can be freed at once.
    ASSERT_EQ(S_OK, SafeArrayPutElement(texts, &index, text));
    SysFreeString(text);
    BSTR out = nullptr;
    // Hands out another copy, which the caller frees apart from the array.
    ASSERT_EQ(S_OK, SafeArrayGetElement(texts, &index, &out));
    EXPECT_EQ("x", com::BstrToUtf8(out));
    SysFreeString(out);
    EXPECT_EQ(S_OK, SafeArrayDestroy(texts));
}

TEST(ErrorInfo, BelongsToTheThreadAndIsHandedOverOnce)
{
    ICreateErrorInfo* create = nullptr;
    ASSERT_EQ(S_OK, CreateErrorInfo(&create));
    BSTR source = com::AllocBstr("Lumagrab.Test");
    BSTR description = com::AllocBstr("it failed");
    create->SetSource(source);
    create->SetDescription(description);
    // The strings are freed before the description is read back, so the error object must have
    // copied them.
    SysFreeString(source);
    SysFreeString(description);
    IErrorInfo* info = nullptr;
    ASSERT_EQ(S_OK, create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)));
    create->Release();
    // The first argument is reserved and must be 0.
    EXPECT_EQ(E_INVALIDARG, SetErrorInfo(1, info));
    ASSERT_EQ(S_OK, SetErrorInfo(0, info));
    // The thread's error slot now keeps the object alive without the test's reference.
    info->Release();

    std::thread([] {
        // A nonzero start value, never dereferenced, shows that the call clears the output when
        // there is no error.
        IErrorInfo* other = reinterpret_cast<IErrorInfo*>(1);
        EXPECT_EQ(S_FALSE, GetErrorInfo(0, &other));
        EXPECT_EQ(nullptr, other);
    }).join();

    // This refused call must not use up the stored error, which the next call still fetches.
    EXPECT_EQ(E_INVALIDARG, GetErrorInfo(0, nullptr));
    IErrorInfo* got = nullptr;
    ASSERT_EQ(S_OK, GetErrorInfo(0, &got));
    BSTR text = nullptr;
    EXPECT_EQ(S_OK, got->GetDescription(&text));
    EXPECT_EQ("it failed", com::BstrToUtf8(text));
    SysFreeString(text);
    // No help file was set, which is reported as success with a null text. The variable still held
    // the freed description's address, so null proves it was written.
    EXPECT_EQ(S_OK, got->GetHelpFile(&text));
    EXPECT_EQ(nullptr, text);
    // Starts nonzero so that GUID_NULL can only come from the call.
    GUID guid { 1, 2, 3, {} };
    EXPECT_EQ(S_OK, got->GetGUID(&guid));
    EXPECT_EQ(GUID_NULL, guid);
    got->Release();
    EXPECT_EQ(S_FALSE, GetErrorInfo(0, &got)) << "handed over once";
}

TEST(ProgId, FindsTheClassOfARegisteredProgId)
{
    testsupport::TemporaryRegistryRoot root;
    // A fatal assertion in here leaves the lambda, not the test. The null value name writes the
    // key's default value, and the size counts the terminator.
    const auto write = [](const char* key, const char* text) {
        HKEY k = nullptr;
        ASSERT_EQ(ERROR_SUCCESS,
            RegCreateKeyExA(HKEY_CLASSES_ROOT, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
        ASSERT_EQ(ERROR_SUCCESS,
            RegSetValueExA(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                static_cast<DWORD>(std::strlen(text) + 1)));
        RegCloseKey(k);
    };
    write("Test.Thing\\CLSID", "{00112233-4455-6677-8899-AABBCCDDEEFF}");
    write("Test.Broken\\CLSID", "not a guid");
    write("Test.Long\\CLSID", "{00112233-4455-6677-8899-AABBCCDDEEFF}trailing");

    CLSID clsid {};
    // The key was written as "Test.Thing", so the lookup ignores case.
    ASSERT_EQ(S_OK, CLSIDFromProgID(u"test.thing", &clsid));
    EXPECT_EQ(0x00112233u, clsid.Data1);
    // In order: a malformed CLSID, one with text after its brace, a missing key, an empty name,
    // and a name whose backslash would lead into a subkey.
    const char16_t* refused[] = { u"Test.Broken", u"Test.Long", u"Test.Missing", u"", u"Test.Thing\\CLSID" };
    for (const char16_t* name : refused) {
        // Set again for each name, so CLSID_NULL afterwards shows that the refusal cleared the
        // output.
        clsid.Data1 = 7;
        EXPECT_EQ(CO_E_CLASSSTRING, CLSIDFromProgID(name, &clsid));
        EXPECT_EQ(CLSID_NULL, clsid);
    }
    EXPECT_EQ(E_INVALIDARG, CLSIDFromProgID(nullptr, &clsid));
    EXPECT_EQ(E_INVALIDARG, CLSIDFromProgID(u"Test.Thing", nullptr));
}
