// VARIANTs: clearing, copying and the standard conversions.
#include <com/Automation.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include <win32/Text.h>

namespace {

// Both kinds can be handled through punkVal, because IDispatch derives from IUnknown and the
// pointers share one slot of the union.
bool IsInterface(VARTYPE vt)
{
    return vt == VT_UNKNOWN || vt == VT_DISPATCH;
}

// Types whose conversions the platform has and this layer does not.
bool IsUnconverted(VARTYPE vt)
{
    return vt == VT_CY || vt == VT_DATE || vt == VT_DECIMAL || vt == VT_RECORD;
}

bool IsKnownBase(VARTYPE vt)
{
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_ERROR:
    case VT_BOOL:
    case VT_VARIANT:
    case VT_UNKNOWN:
    case VT_DECIMAL:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
    case VT_RECORD:
        return true;
    default:
        return false;
    }
}

// A variant type a VARIANT may hold: a known base type, alone or with one of the array
// and reference flags (VT_VARIANT and VT_EMPTY/VT_NULL only by reference or in arrays
// where the platform allows them).
bool IsValidVariantType(VARTYPE vt)
{
    if (vt & (VT_VECTOR | VT_RESERVED))
        return false;
    // The mask removes the array and reference flags and leaves the element type.
    const VARTYPE base = vt & VT_TYPEMASK;
    if (!IsKnownBase(base))
        return false;
    // VT_VARIANT | VT_BYREF passes and a bare VT_VARIANT does not, since a VARIANT cannot directly
    // contain another. Both flags together also pass: that is a reference to an array, which
    // CopyReferenced reads through pparray.
    if (base == VT_VARIANT && !(vt & (VT_BYREF | VT_ARRAY)))
        return false;
    if ((base == VT_EMPTY || base == VT_NULL) && (vt & (VT_BYREF | VT_ARRAY)))
        return false;
    return true;
}

// The number a convertible variant stands for: exact integers stay integers.
struct Number {
    // Readers test isReal first, then isUnsigned, and otherwise use integer, so only the field
    // chosen by the flags counts. A Number left untouched is the integer zero, which is how
    // VT_EMPTY converts.
    bool isReal = false;
    bool isUnsigned = false;
    LONGLONG integer = 0;
    ULONGLONG unsignedInteger = 0;
    double real = 0;
};

std::string Trimmed(std::string text)
{
    // Only spaces and tabs are removed. A line break stays and makes ParseNumber refuse the text.
    const char* blanks = " \t";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    const size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// Numeric text as the platform reads it in the C locale: an optional sign, digits with
// at most one decimal point, an optional exponent; blanks around it.
HRESULT ParseNumber(BSTR text, Number& number)
{
    // The grammar is checked by hand before from_chars runs, because from_chars alone would accept
    // words such as "inf" and "nan" and would stop quietly at trailing characters.
    const std::string trimmed = Trimmed(com::BstrToUtf8(text));
    size_t i = 0;
    const size_t n = trimmed.size();
    if (i < n && (trimmed[i] == '+' || trimmed[i] == '-'))
        ++i;
    size_t digits = 0;
    bool point = false;
    bool integral = true;
    // A second decimal point ends this loop, so "1.2.3" stops before ".3" and is refused by the
    // check for leftover characters.
    while (i < n && (std::isdigit(static_cast<unsigned char>(trimmed[i])) || (trimmed[i] == '.' && !point))) {
        if (trimmed[i] == '.') {
            point = true;
            integral = false;
        } else {
            ++digits;
        }
        ++i;
    }
    // Refuses empty text, a lone sign and a lone point. It also guarantees that trimmed[0] exists
    // further down.
    if (digits == 0)
        return DISP_E_TYPEMISMATCH;
    if (i < n && (trimmed[i] == 'e' || trimmed[i] == 'E')) {
        integral = false;
        ++i;
        if (i < n && (trimmed[i] == '+' || trimmed[i] == '-'))
            ++i;
        size_t exponentDigits = 0;
        while (i < n && std::isdigit(static_cast<unsigned char>(trimmed[i]))) {
            ++exponentDigits;
            ++i;
        }
        // An exponent mark must be followed by digits: "1e5" is a number, "1e" and "1e+" are not.
        if (exponentDigits == 0)
            return DISP_E_TYPEMISMATCH;
    }
    if (i != n)
        return DISP_E_TYPEMISMATCH;
    // from_chars takes a leading minus but not a plus, so the plus is stepped over.
    const char* first = trimmed.data() + (trimmed[0] == '+' ? 1 : 0);
    const char* last = trimmed.data() + n;
    // Signed 64-bit is tried first, then unsigned, and a real only after both.
    // "9223372036854775808" is one too large for signed and is kept exactly as unsigned, while
    // "18446744073709551616" fits neither and continues as a double. A negative number too low for
    // signed also becomes a double, as the unsigned parse refuses the minus.
    if (integral) {
        LONGLONG value = 0;
        auto result = std::from_chars(first, last, value);
        if (result.ec == std::errc() && result.ptr == last) {
            number.integer = value;
            return S_OK;
        }
        ULONGLONG unsignedValue = 0;
        result = std::from_chars(first, last, unsignedValue);
        if (result.ec == std::errc() && result.ptr == last) {
            number.isUnsigned = true;
            number.unsignedInteger = unsignedValue;
            return S_OK;
        }
    }
    double value = 0;
    auto result = std::from_chars(first, last, value);
    if (result.ptr != last)
        return DISP_E_TYPEMISMATCH;
    if (result.ec == std::errc::result_out_of_range) {
        // Too small a magnitude is zero; too large a one does not fit any type.
        const size_t exponent = trimmed.find_first_of("eE");
        // The sign of the exponent tells the two cases apart: "1e-400" becomes 0 and "1e400"
        // overflows. The character after the mark exists, because an exponent without digits was
        // refused above.
        if (exponent == std::string::npos || trimmed[exponent + 1] != '-')
            return DISP_E_OVERFLOW;
        value = 0;
    }
    number.isReal = true;
    number.real = value;
    return S_OK;
}

// The number held by a non-reference, non-array variant of a numeric or boolean type;
// DISP_E_TYPEMISMATCH for other types.
HRESULT NumberOf(const VARIANT& v, Number& number)
{
    switch (v.vt) {
    case VT_EMPTY:
        // The default Number is already zero, so an empty variant counts as 0.
        return S_OK;
    case VT_I1:
        number.integer = v.cVal;
        return S_OK;
    case VT_UI1:
        number.integer = v.bVal;
        return S_OK;
    case VT_I2:
        number.integer = v.iVal;
        return S_OK;
    case VT_UI2:
        number.integer = v.uiVal;
        return S_OK;
    case VT_I4:
        number.integer = v.lVal;
        return S_OK;
    case VT_INT:
        number.integer = v.intVal;
        return S_OK;
    case VT_UI4:
        // 32-bit unsigned values fit in a LONGLONG, so only VT_UI8 needs the unsigned field.
        number.integer = v.ulVal;
        return S_OK;
    case VT_UINT:
        number.integer = v.uintVal;
        return S_OK;
    case VT_I8:
        number.integer = v.llVal;
        return S_OK;
    case VT_UI8:
        number.isUnsigned = true;
        number.unsignedInteger = v.ullVal;
        return S_OK;
    case VT_BOOL:
        // VARIANT_TRUE is -1, so true converts to -1 and not to 1. Converting it to an unsigned
        // type therefore overflows.
        number.integer = v.boolVal ? -1 : 0;
        return S_OK;
    case VT_R4:
        number.isReal = true;
        number.real = v.fltVal;
        return S_OK;
    case VT_R8:
        number.isReal = true;
        number.real = v.dblVal;
        return S_OK;
    case VT_BSTR:
        // A null or blank string has no digits, so it ends as DISP_E_TYPEMISMATCH and not as zero.
        return ParseNumber(v.bstrVal, number);
    default:
        return DISP_E_TYPEMISMATCH;
    }
}

// Integer targets: a real rounds half to even (the processor's default rounding), then
// must lie in [low, high].
template <typename T> HRESULT ToInteger(const Number& number, T& out)
{
    constexpr auto low = std::numeric_limits<T>::min();
    constexpr auto high = std::numeric_limits<T>::max();
    if (number.isReal) {
        // NaN would pass both range comparisons, since each is false for it, and then reach the
        // cast, so it is refused here along with the infinities.
        if (!std::isfinite(number.real))
            return DISP_E_OVERFLOW;
        // Rounding comes before the range check. For a BYTE, 255.4 becomes 255 and fits, while
        // 255.5 becomes 256 and overflows. 2.5 gives 2 and 3.5 gives 4.
        const double rounded = std::nearbyint(number.real);
        // Compare as long double so the bounds of 64-bit types are exact.
        if (static_cast<long double>(rounded) < static_cast<long double>(low)
            || static_cast<long double>(rounded) > static_cast<long double>(high))
            return DISP_E_OVERFLOW;
        out = static_cast<T>(rounded);
        return S_OK;
    }
    if (number.isUnsigned) {
        // The largest value of a signed type is positive, so the cast to ULONGLONG does not change
        // it.
        if (number.unsignedInteger > static_cast<ULONGLONG>(high))
            return DISP_E_OVERFLOW;
        out = static_cast<T>(number.unsignedInteger);
        return S_OK;
    }
    // The sign is tested before the cast: for a ULONGLONG target, -1 would turn into the largest
    // value and pass the upper check. Signed targets need their own branch, because the upper
    // bound of ULONGLONG does not fit in a LONGLONG.
    if constexpr (std::is_unsigned_v<T>) {
        if (number.integer < 0 || static_cast<ULONGLONG>(number.integer) > static_cast<ULONGLONG>(high))
            return DISP_E_OVERFLOW;
    } else {
        if (number.integer < static_cast<LONGLONG>(low) || number.integer > static_cast<LONGLONG>(high))
            return DISP_E_OVERFLOW;
    }
    out = static_cast<T>(number.integer);
    return S_OK;
}

// Integers beyond 2^53 may lose their last digits here: 9007199254740993 becomes 9007199254740992.
double RealOf(const Number& number)
{
    if (number.isReal)
        return number.real;
    return number.isUnsigned ? static_cast<double>(number.unsignedInteger)
                             : static_cast<double>(number.integer);
}

// Nothing is rounded, so 0.4 is not zero and makes a true boolean, although ToInteger would turn
// it into 0. NaN also counts as not zero.
bool IsZero(const Number& number)
{
    if (number.isReal)
        return number.real == 0;
    return number.isUnsigned ? number.unsignedInteger == 0 : number.integer == 0;
}

std::string TextOfReal(double value, int digits)
{
    char buffer[64];
    // %G drops trailing zeros and uses an exponent for very large or small values, so 1e20 at 15
    // digits reads "1E+20". The digit count follows the precision of the source type: 0.1 held in
    // a float prints as "0.1" with 7 digits, but as "0.100000001490116" with 15.
    std::snprintf(buffer, sizeof buffer, "%.*G", digits, value);
    return buffer;
}

// Text of a non-reference, non-array numeric variant (booleans by the flags).
HRESULT TextOf(const VARIANT& v, USHORT flags, std::string& text)
{
    switch (v.vt) {
    case VT_EMPTY:
        text.clear();
        return S_OK;
    case VT_BOOL:
        // Either flag selects the same English words; without them a boolean reads as its number,
        // -1 or 0.
        if (flags & (VARIANT_ALPHABOOL | VARIANT_LOCALBOOL))
            text = v.boolVal ? "True" : "False";
        else
            text = v.boolVal ? "-1" : "0";
        return S_OK;
    case VT_R4:
        text = TextOfReal(v.fltVal, 7);
        return S_OK;
    case VT_R8:
        text = TextOfReal(v.dblVal, 15);
        return S_OK;
    default:
        break;
    }
    // Reals and booleans have returned above, so the numbers ConvertValue sends this far are
    // integers, and only the choice between signed and unsigned is left.
    Number number;
    if (HRESULT hr = NumberOf(v, number); FAILED(hr))
        return hr;
    text = number.isUnsigned ? std::to_string(number.unsignedInteger) : std::to_string(number.integer);
    return S_OK;
}

HRESULT BoolOfText(BSTR text, VARIANT_BOOL& out)
{
    // The two words are tried before numbers, without regard to case or surrounding blanks. " TRUE
    // " is true, "0.0" is false, "0.4" is true, and "yes" fails in ParseNumber.
    std::string trimmed = Trimmed(com::BstrToUtf8(text));
    for (char& c : trimmed)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (trimmed == "true") {
        out = VARIANT_TRUE;
        return S_OK;
    }
    if (trimmed == "false") {
        out = VARIANT_FALSE;
        return S_OK;
    }
    Number number;
    if (HRESULT hr = ParseNumber(text, number); FAILED(hr))
        return hr;
    out = IsZero(number) ? VARIANT_FALSE : VARIANT_TRUE;
    return S_OK;
}

// Converts a plain (no reference, no array) value that is not an object. out is
// VT_EMPTY and only written on success.
HRESULT ConvertValue(const VARIANT& in, USHORT flags, VARTYPE vt, VARIANT& out)
{
    if (in.vt == VT_NULL)
        return DISP_E_TYPEMISMATCH;
    if (in.vt == VT_ERROR || IsInterface(in.vt))
        return DISP_E_TYPEMISMATCH;
    // Text and boolean targets are settled before the shared numeric path: text has its own
    // formatting per source type, and a boolean tests for zero without rounding.
    if (vt == VT_BSTR) {
        std::string text;
        if (HRESULT hr = TextOf(in, flags, text); FAILED(hr))
            return hr;
        // An empty source gives a zero-length BSTR, not a null one, so a null result here means
        // that the allocation failed.
        BSTR value = com::AllocBstr(text.c_str());
        if (!value)
            return E_OUTOFMEMORY;
        out.vt = VT_BSTR;
        out.bstrVal = value;
        return S_OK;
    }
    if (vt == VT_BOOL) {
        VARIANT_BOOL value = VARIANT_FALSE;
        if (in.vt == VT_BSTR) {
            if (HRESULT hr = BoolOfText(in.bstrVal, value); FAILED(hr))
                return hr;
        } else {
            Number number;
            if (HRESULT hr = NumberOf(in, number); FAILED(hr))
                return hr;
            value = IsZero(number) ? VARIANT_FALSE : VARIANT_TRUE;
        }
        out.vt = VT_BOOL;
        out.boolVal = value;
        return S_OK;
    }
    if (in.vt == VT_BSTR && in.bstrVal == nullptr)
        return DISP_E_TYPEMISMATCH; // an empty text is no number
    Number number;
    if (HRESULT hr = NumberOf(in, number); FAILED(hr))
        return hr;
    // The result is built in a local whose vt is set only at the end, so out stays untouched on
    // failure. Numeric values own nothing, so leaving early needs no cleanup.
    VARIANT value;
    VariantInit(&value);
    HRESULT hr = S_OK;
    switch (vt) {
    case VT_I1:
        hr = ToInteger(number, value.cVal);
        break;
    case VT_UI1:
        hr = ToInteger(number, value.bVal);
        break;
    case VT_I2:
        hr = ToInteger(number, value.iVal);
        break;
    case VT_UI2:
        hr = ToInteger(number, value.uiVal);
        break;
    case VT_I4:
        hr = ToInteger(number, value.lVal);
        break;
    case VT_INT:
        hr = ToInteger(number, value.intVal);
        break;
    case VT_UI4:
        hr = ToInteger(number, value.ulVal);
        break;
    case VT_UINT:
        hr = ToInteger(number, value.uintVal);
        break;
    case VT_I8:
        hr = ToInteger(number, value.llVal);
        break;
    case VT_UI8:
        hr = ToInteger(number, value.ullVal);
        break;
    case VT_R8:
        value.dblVal = RealOf(number);
        break;
    case VT_R4: {
        const double real = RealOf(number);
        // Only finite values can overflow here: 1e39 is refused, while infinity and NaN carry over
        // to the float as they are.
        if (std::isfinite(real) && std::fabs(real) > std::numeric_limits<float>::max())
            hr = DISP_E_OVERFLOW;
        value.fltVal = static_cast<float>(real);
        break;
    }
    default:
        hr = DISP_E_TYPEMISMATCH;
        break;
    }
    if (FAILED(hr))
        return hr;
    value.vt = vt;
    out = value;
    return S_OK;
}

// An object's default member: a property get of DISPID_VALUE without arguments.
HRESULT DefaultValue(IDispatch* object, VARIANT& value)
{
    // On success the caller owns the returned value and must clear it.
    if (!object)
        return DISP_E_TYPEMISMATCH;
    DISPPARAMS none { nullptr, nullptr, 0, 0 };
    VariantInit(&value);
    HRESULT hr
        = object->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr);
    if (FAILED(hr)) {
        // Invoke may have left something in value even though it failed.
        VariantClear(&value);
        // An object without a default member simply cannot be converted, so that error becomes a
        // type mismatch. Other errors of the object reach the caller unchanged.
        return hr == DISP_E_MEMBERNOTFOUND ? DISP_E_TYPEMISMATCH : hr;
    }
    return S_OK;
}

HRESULT CopyReferenced(VARIANT& out, const VARIANT& in)
{
    // in is VT_BYREF | base: make a plain copy of what it refers to.
    const VARTYPE base = in.vt & ~VT_BYREF;
    if (!in.byref)
        return E_INVALIDARG;
    // Going back through VariantCopyInd resolves an inner variant that is itself a reference, so
    // the result is a plain value.
    if (base == VT_VARIANT)
        return VariantCopyInd(&out, in.pvarVal);
    // plain only borrows the string, object or array it points to. It must not be cleared, or the
    // owner would lose its data; the VariantCopy at the end makes the copy that out owns.
    VARIANT plain;
    VariantInit(&plain);
    plain.vt = base;
    if (base & VT_ARRAY) {
        plain.parray = *in.pparray;
    } else {
        // The value members share one address in the union, so a single copy of the right width
        // serves the types grouped together, whichever member they are later read through.
        switch (base) {
        case VT_I1:
        case VT_UI1:
            std::memcpy(&plain.bVal, in.byref, 1);
            break;
        case VT_I2:
        case VT_UI2:
        case VT_BOOL:
            std::memcpy(&plain.iVal, in.byref, 2);
            break;
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_R4:
        case VT_ERROR:
            std::memcpy(&plain.lVal, in.byref, 4);
            break;
        case VT_I8:
        case VT_UI8:
        case VT_R8:
        case VT_CY:
        case VT_DATE:
            std::memcpy(&plain.llVal, in.byref, 8);
            break;
        case VT_BSTR:
        case VT_UNKNOWN:
        case VT_DISPATCH:
            std::memcpy(&plain.byref, in.byref, sizeof(void*));
            break;
        // VT_DECIMAL and VT_RECORD pass the validity check but end here.
        default:
            std::fprintf(stderr, "com: VariantCopyInd: references of type %u are not offered\n", base);
            return E_NOTIMPL;
        }
    }
    return VariantCopy(&out, &plain); // deep: a new BSTR, an AddRef, a copied array
}

} // namespace

void VariantInit(VARIANTARG* v)
{
    if (!v)
        return;
    // Whatever v held is overwritten, not released, so this is for fresh storage or for a variant
    // whose content has been handed on. A variant that still owns something needs VariantClear.
    std::memset(v, 0, sizeof *v);
    v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANTARG* v)
{
    if (!v)
        return E_INVALIDARG;
    // Checked before any pointer is used, because a VARIANT that was never initialised may hold an
    // arbitrary type and pointer.
    if (!IsValidVariantType(v->vt) && v->vt != VT_EMPTY && v->vt != VT_NULL)
        return DISP_E_BADVARTYPE;
    // A reference does not own its target, so only the VARIANT itself is reset.
    if (!(v->vt & VT_BYREF)) {
        if (v->vt & VT_ARRAY) {
            if (v->parray) {
                // If the array cannot be destroyed, for instance because it is locked, v keeps it
                // and the caller sees the error.
                if (HRESULT hr = SafeArrayDestroy(v->parray); FAILED(hr))
                    return hr;
            }
        } else if (v->vt == VT_BSTR) {
            SysFreeString(v->bstrVal);
        } else if (IsInterface(v->vt)) {
            if (v->punkVal)
                v->punkVal->Release();
        } else if (v->vt == VT_RECORD) {
            std::fprintf(stderr, "com: VariantClear: VT_RECORD is not offered\n");
            return E_NOTIMPL;
        }
    }
    // The variant ends as VT_EMPTY, so clearing it a second time releases nothing twice.
    VariantInit(v);
    return S_OK;
}

HRESULT VariantCopy(VARIANTARG* target, const VARIANTARG* source)
{
    if (!target || !source)
        return E_INVALIDARG;
    if (!IsValidVariantType(source->vt) && source->vt != VT_EMPTY && source->vt != VT_NULL)
        return DISP_E_BADVARTYPE;
    if (target == source)
        return S_OK;
    // The bitwise copy is already right for plain values and for references, which go on pointing
    // to the same place. The branches below replace or count only what a VARIANT owns.
    VARIANT copy = *source;
    if (!(source->vt & VT_BYREF)) {
        if (source->vt & VT_ARRAY) {
            copy.parray = nullptr;
            if (source->parray) {
                if (HRESULT hr = SafeArrayCopy(source->parray, &copy.parray); FAILED(hr))
                    return hr;
            }
        } else if (source->vt == VT_BSTR) {
            if (source->bstrVal) {
                // Copied by length, so zeros inside the string survive. A null BSTR stays null.
                copy.bstrVal = SysAllocStringLen(source->bstrVal, SysStringLen(source->bstrVal));
                if (!copy.bstrVal)
                    return E_OUTOFMEMORY;
            }
        } else if (IsInterface(source->vt)) {
            if (source->punkVal)
                source->punkVal->AddRef();
        } else if (source->vt == VT_RECORD) {
            std::fprintf(stderr, "com: VariantCopy: VT_RECORD is not offered\n");
            return E_NOTIMPL;
        }
    }
    // The copy is complete before target is touched, so a failure up to here leaves target as it
    // was. If target cannot be cleared, the new copy has no owner and is released.
    if (HRESULT hr = VariantClear(target); FAILED(hr)) {
        VariantClear(&copy);
        return hr;
    }
    *target = copy;
    return S_OK;
}

HRESULT VariantCopyInd(VARIANT* target, const VARIANTARG* source)
{
    if (!target || !source)
        return E_INVALIDARG;
    // Without a reference to follow, this is an ordinary copy.
    if (!(source->vt & VT_BYREF))
        return VariantCopy(target, source);
    if (!IsValidVariantType(source->vt))
        return DISP_E_BADVARTYPE;
    // The copy is built apart from target, because source may be target itself or may refer to
    // something target owns, which the clearing below would release too early.
    VARIANT copy;
    VariantInit(&copy);
    if (HRESULT hr = CopyReferenced(copy, *source); FAILED(hr))
        return hr;
    if (HRESULT hr = VariantClear(target); FAILED(hr)) {
        VariantClear(&copy);
        return hr;
    }
    *target = copy;
    return S_OK;
}

// The locale has no effect: numbers are read and written the same way for each LCID.
HRESULT VariantChangeTypeEx(VARIANTARG* target, const VARIANTARG* source, LCID, USHORT flags, VARTYPE vt)
{
    return VariantChangeType(target, source, flags, vt);
}

HRESULT VariantChangeType(VARIANTARG* target, const VARIANTARG* source, USHORT flags, VARTYPE vt)
{
    if (!target || !source)
        return E_INVALIDARG;
    // A conversion produces a value, so neither a reference nor a bare VT_VARIANT can be asked
    // for.
    if ((vt & VT_BYREF) || !(IsValidVariantType(vt) || vt == VT_EMPTY || vt == VT_NULL) || vt == VT_VARIANT)
        return DISP_E_BADVARTYPE;
    if (!IsValidVariantType(source->vt) && source->vt != VT_EMPTY && source->vt != VT_NULL)
        return DISP_E_BADVARTYPE;

    // Work on a plain copy: the source may be the target, and may be a reference.
    VARIANT plain;
    VariantInit(&plain);
    if (HRESULT hr = VariantCopyInd(&plain, source); FAILED(hr))
        return hr;

    VARIANT result;
    VariantInit(&result);
    HRESULT hr = S_OK;
    // The base types are compared without their flags, so arrays of these types are declined too.
    if (IsUnconverted(plain.vt & VT_TYPEMASK) || IsUnconverted(vt & VT_TYPEMASK)) {
        std::fprintf(stderr, "com: VariantChangeType: %u to %u is not offered\n", plain.vt, vt);
        hr = E_NOTIMPL;
    } else if (plain.vt == vt) {
        // The content moves to result. VariantInit then makes plain forget it, so the VariantClear
        // below does not release what result now owns.
        result = plain;
        VariantInit(&plain);
    } else if ((plain.vt & VT_ARRAY) || (vt & VT_ARRAY)) {
        // Arrays have passed through above if their type matched exactly; elements are not
        // converted.
        hr = DISP_E_TYPEMISMATCH;
    } else if (vt == VT_EMPTY) {
        // Anything converts to nothing.
    } else if (vt == VT_NULL || vt == VT_ERROR || plain.vt == VT_ERROR) {
        hr = DISP_E_TYPEMISMATCH;
    } else if (IsInterface(vt)) {
        if (!IsInterface(plain.vt) || !plain.punkVal) {
            hr = DISP_E_TYPEMISMATCH;
        } else {
            void* object = nullptr;
            // The reference that QueryInterface returns belongs to result, and the one in plain is
            // released below. A failure of any kind is reported as a type mismatch.
            hr = plain.punkVal->QueryInterface(vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, &object);
            if (SUCCEEDED(hr)) {
                result.vt = vt;
                result.punkVal = static_cast<IUnknown*>(object);
            } else {
                hr = DISP_E_TYPEMISMATCH;
            }
        }
    } else if (plain.vt == VT_DISPATCH) {
        // With this flag the caller forbids reading the default member. The nested call below sets
        // it too, which ends the recursion after one step.
        if (flags & VARIANT_NOVALUEPROP) {
            hr = DISP_E_TYPEMISMATCH;
        } else {
            VARIANT value;
            hr = DefaultValue(plain.pdispVal, value);
            if (SUCCEEDED(hr)) {
                // The default value is itself converted once, never through another object.
                hr = VariantChangeType(&result, &value, flags | VARIANT_NOVALUEPROP, vt);
                VariantClear(&value);
            }
        }
    } else {
        // VT_NULL and VT_UNKNOWN sources also arrive here and are refused inside.
        hr = ConvertValue(plain, flags, vt, result);
    }
    // Released on success and failure alike; after a move it is already empty.
    VariantClear(&plain);
    if (FAILED(hr)) {
        VariantClear(&result);
        return hr;
    }
    // Target is cleared only once the result is ready, so a failed conversion leaves its old value
    // in place. This also allows target and source to be the same variant.
    if (HRESULT cleared = VariantClear(target); FAILED(cleared)) {
        VariantClear(&result);
        return cleared;
    }
    *target = result;
    return S_OK;
}

namespace com {

BSTR AllocBstr(const char* utf8)
{
    // A null pointer counts as empty text and gives a zero-length BSTR. The caller owns the string
    // and frees it with SysFreeString.
    const std::u16string wide = win32::Utf8ToUtf16(utf8 ? utf8 : "");
    return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

std::string BstrToUtf8(BSTR text)
{
    if (!text)
        return {};
    // The length comes from the BSTR and not from a search for a terminator, so zeros inside the
    // text are kept.
    return win32::Utf16ToUtf8(std::u16string_view(text, SysStringLen(text)));
}

} // namespace com
