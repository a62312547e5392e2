// SAFEARRAYs: a descriptor with its bounds, the element type in the four bytes before
// it (as the platform keeps it), and one block of elements.
#include <com/Automation.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Creates, reads, writes, copies and destroys SAFEARRAYs held in two heap blocks. The first starts
// with an eight-byte prefix whose leading DWORD holds the element type, followed by the descriptor
// and its bounds; pvData points to the second, the elements. SafeArrayCreate builds both, and
// later calls read the type back to choose between a plain byte copy and the duplication or
// reference counting that strings, objects and VARIANTs need. Arrays passed in must therefore have
// been built by SafeArrayCreate. Bounds are given leftmost first and stored rightmost first.
constexpr size_t kTypePrefix = sizeof(DWORD) * 2; // keeps the descriptor pointer-aligned

// Bytes per element, and at the same time the list of supported types, since 0 makes
// SafeArrayCreate refuse. A type added here that owns memory also needs its branch in
// ClearElements, SafeArrayGetElement, SafeArrayPutElement and SafeArrayCopy.
ULONG ElementSize(VARTYPE vt)
{
    switch (vt) {
    case VT_I1:
    case VT_UI1:
        return 1;
    case VT_I2:
    case VT_UI2:
    // A VARIANT_BOOL is a 16-bit value, unlike the C++ bool.
    case VT_BOOL:
        return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
        return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
        return 8;
    case VT_BSTR:
    case VT_UNKNOWN:
    case VT_DISPATCH:
        return sizeof(void*);
    case VT_VARIANT:
        return sizeof(VARIANT);
    default:
        return 0;
    }
}

// Describes the ownership of the elements to whoever reads the descriptor. The functions here
// decide by the type in the prefix instead.
USHORT FeaturesOf(VARTYPE vt)
{
    switch (vt) {
    case VT_BSTR:
        return FADF_BSTR | FADF_HAVEVARTYPE;
    case VT_UNKNOWN:
        return FADF_UNKNOWN | FADF_HAVEVARTYPE;
    case VT_DISPATCH:
        return FADF_DISPATCH | FADF_HAVEVARTYPE;
    case VT_VARIANT:
        return FADF_VARIANT | FADF_HAVEVARTYPE;
    default:
        return FADF_HAVEVARTYPE;
    }
}

// Steps back from the descriptor to the start of its heap block, so this is also the address that
// SafeArrayDestroy has to free.
DWORD* TypeField(SAFEARRAY* array)
{
    return reinterpret_cast<DWORD*>(reinterpret_cast<BYTE*>(array) - kTypePrefix);
}

// A dimension without elements makes the whole product 0. The multiplication needs no check here
// because SafeArrayCreate has already bounded it.
size_t ElementCount(const SAFEARRAY* array)
{
    size_t count = 1;
    for (USHORT d = 0; d < array->cDims; ++d)
        count *= array->rgsabound[d].cElements;
    return count;
}

// The bound of dimension index (0 = leftmost), stored rightmost first.
const SAFEARRAYBOUND& Bound(const SAFEARRAY* array, UINT index)
{
    // With three dimensions, index 0 reads rgsabound[2] and index 2 reads rgsabound[0]. The index
    // must be below cDims.
    return array->rgsabound[array->cDims - 1 - index];
}

// Offset of the element at indices (leftmost first, leftmost varying fastest).
HRESULT CellOffset(const SAFEARRAY* array, const LONG* indices, size_t& offset)
{
    size_t cell = 0;
    size_t stride = 1;
    // Reads one index per dimension, so the caller's array must hold cDims of them.
    for (UINT d = 0; d < array->cDims; ++d) {
        const SAFEARRAYBOUND& bound = Bound(array, d);
        // Subtracted in 64 bits so that extreme bounds cannot overflow. A lower bound of -5 and an
        // index of -3 give 2.
        const LONGLONG index = static_cast<LONGLONG>(indices[d]) - bound.lLbound;
        if (index < 0 || index >= static_cast<LONGLONG>(bound.cElements))
            return DISP_E_BADINDEX;
        // For a 3 by 4 array with lower bounds 0, indices (2, 1) give 2 * 1 + 1 * 3 = cell 5,
        // which is byte 20 with four-byte elements.
        cell += static_cast<size_t>(index) * stride;
        stride *= bound.cElements;
    }
    offset = cell * array->cbElements;
    return S_OK;
}

// Releases what the elements own and zeroes them.
void ClearElements(SAFEARRAY* array, VARTYPE vt)
{
    const size_t count = ElementCount(array);
    if (vt == VT_BSTR) {
        auto* texts = static_cast<BSTR*>(array->pvData);
        // Slots never filled are null, which SysFreeString accepts.
        for (size_t i = 0; i < count; ++i)
            SysFreeString(texts[i]);
    } else if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
        auto* objects = static_cast<IUnknown**>(array->pvData);
        for (size_t i = 0; i < count; ++i)
            if (objects[i])
                objects[i]->Release();
    } else if (vt == VT_VARIANT) {
        auto* values = static_cast<VARIANT*>(array->pvData);
        for (size_t i = 0; i < count; ++i)
            VariantClear(&values[i]);
    }
    // Leaves no stale pointers behind, so clearing the same elements again would release nothing
    // twice.
    std::memset(array->pvData, 0, count * array->cbElements);
}

HRESULT CheckArray(SAFEARRAY* array)
{
    return array ? S_OK : E_INVALIDARG;
}

} // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, SAFEARRAYBOUND* bounds)
{
    const ULONG size = ElementSize(vt);
    if (size == 0) {
        if (vt == VT_CY || vt == VT_DATE || vt == VT_DECIMAL || vt == VT_RECORD)
            std::fprintf(stderr, "com: SafeArrayCreate: elements of type %u are not offered\n", vt);
        return nullptr;
    }
    // cDims is a USHORT, hence the upper limit; more dimensions would be cut off when stored.
    if (dims == 0 || dims > 0xFFFF || !bounds)
        return nullptr;
    size_t count = 1;
    for (UINT d = 0; d < dims; ++d) {
        // Tests by division before multiplying, so the product cannot wrap: with a 32-bit ULONG,
        // 65536 * 65536 is refused because 65536 exceeds 65535. The zero test comes first to avoid
        // dividing by an empty dimension.
        if (bounds[d].cElements != 0 && count > std::numeric_limits<ULONG>::max() / bounds[d].cElements)
            return nullptr;
        count *= bounds[d].cElements;
    }
    if (count > std::numeric_limits<size_t>::max() / size)
        return nullptr;
    const size_t header = offsetof(SAFEARRAY, rgsabound) + dims * sizeof(SAFEARRAYBOUND);
    auto* block = static_cast<BYTE*>(std::calloc(1, kTypePrefix + header));
    if (!block)
        return nullptr;
    auto* array = reinterpret_cast<SAFEARRAY*>(block + kTypePrefix);
    *TypeField(array) = vt;
    array->cDims = static_cast<USHORT>(dims);
    array->fFeatures = FeaturesOf(vt);
    array->cbElements = size;
    for (UINT d = 0; d < dims; ++d)
        array->rgsabound[dims - 1 - d] = bounds[d];
    // An empty array still gets room for one element, so a null result means that memory ran out.
    // The zero fill matters: it makes each slot a null pointer or a VT_EMPTY VARIANT that can be
    // cleared or overwritten at once.
    array->pvData = std::calloc(count ? count : 1, size);
    if (!array->pvData) {
        std::free(block);
        return nullptr;
    }
    return array;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements)
{
    SAFEARRAYBOUND bound { elements, lowerBound };
    return SafeArrayCreate(vt, 1, &bound);
}

// A null array counts as destroyed. Open locks refuse the call before anything is released,
// because a caller may still hold the pointer from SafeArrayAccessData.
HRESULT SafeArrayDestroy(SAFEARRAY* array)
{
    if (!array)
        return S_OK;
    if (array->cLocks > 0)
        return DISP_E_ARRAYISLOCKED;
    // Has to come first: it needs the bounds, the type and the element block that the next two
    // lines free.
    ClearElements(array, static_cast<VARTYPE>(*TypeField(array)));
    std::free(array->pvData);
    std::free(TypeField(array));
    return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* array)
{
    return array ? array->cDims : 0;
}

UINT SafeArrayGetElemsize(SAFEARRAY* array)
{
    return array ? array->cbElements : 0;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt)
{
    if (!array || !vt)
        return E_INVALIDARG;
    *vt = static_cast<VARTYPE>(*TypeField(array));
    return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound)
{
    if (!array || !bound)
        return E_INVALIDARG;
    if (dim == 0 || dim > array->cDims)
        return DISP_E_BADINDEX;
    *bound = Bound(array, dim - 1).lLbound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound)
{
    if (!array || !bound)
        return E_INVALIDARG;
    if (dim == 0 || dim > array->cDims)
        return DISP_E_BADINDEX;
    // Lower bound 1 with 5 elements gives 5. An empty dimension gives one less than its lower
    // bound.
    const SAFEARRAYBOUND& b = Bound(array, dim - 1);
    *bound = static_cast<LONG>(static_cast<LONGLONG>(b.lLbound) + b.cElements - 1);
    return S_OK;
}

// Hands out a value the caller owns: a new string, an added reference or a copied VARIANT, so it
// stays valid after the array is destroyed.
HRESULT SafeArrayGetElement(SAFEARRAY* array, LONG* indices, void* value)
{
    if (HRESULT hr = CheckArray(array); FAILED(hr))
        return hr;
    if (!indices || !value)
        return E_INVALIDARG;
    size_t offset = 0;
    if (HRESULT hr = CellOffset(array, indices, offset); FAILED(hr))
        return hr;
    const BYTE* cell = static_cast<const BYTE*>(array->pvData) + offset;
    const VARTYPE vt = static_cast<VARTYPE>(*TypeField(array));
    if (vt == VT_BSTR) {
        BSTR text = *reinterpret_cast<const BSTR*>(cell);
        // Copied by length and not up to a terminator, so embedded null characters survive. A null
        // string stays null.
        BSTR copy = text ? SysAllocStringLen(text, SysStringLen(text)) : nullptr;
        if (text && !copy)
            return E_OUTOFMEMORY;
        *static_cast<BSTR*>(value) = copy;
    } else if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
        IUnknown* object = *reinterpret_cast<IUnknown* const*>(cell);
        if (object)
            object->AddRef();
        *static_cast<IUnknown**>(value) = object;
    } else if (vt == VT_VARIANT) {
        auto* out = static_cast<VARIANT*>(value);
        // VariantCopy clears its destination first, and the caller's memory may hold anything, so
        // it is made empty beforehand.
        VariantInit(out);
        return VariantCopy(out, reinterpret_cast<const VARIANT*>(cell));
    } else {
        std::memcpy(value, cell, array->cbElements);
    }
    return S_OK;
}

// For strings and objects, value is the BSTR or interface pointer itself, and null empties the
// slot. For VARIANTs and plain types it points to the value and must not be null.
HRESULT SafeArrayPutElement(SAFEARRAY* array, LONG* indices, void* value)
{
    if (HRESULT hr = CheckArray(array); FAILED(hr))
        return hr;
    if (!indices)
        return E_INVALIDARG;
    size_t offset = 0;
    if (HRESULT hr = CellOffset(array, indices, offset); FAILED(hr))
        return hr;
    BYTE* cell = static_cast<BYTE*>(array->pvData) + offset;
    const VARTYPE vt = static_cast<VARTYPE>(*TypeField(array));
    if (vt == VT_BSTR) {
        auto text = static_cast<BSTR>(value);
        // Copied before the old string is freed: a failed allocation leaves the slot unchanged,
        // and the slot's own string may be passed in.
        BSTR copy = text ? SysAllocStringLen(text, SysStringLen(text)) : nullptr;
        if (text && !copy)
            return E_OUTOFMEMORY;
        auto* slot = reinterpret_cast<BSTR*>(cell);
        SysFreeString(*slot);
        *slot = copy;
    } else if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
        auto* object = static_cast<IUnknown*>(value);
        // The new reference is taken before the old one is released; otherwise storing the same
        // object again could destroy it in between.
        if (object)
            object->AddRef();
        auto* slot = reinterpret_cast<IUnknown**>(cell);
        if (*slot)
            (*slot)->Release();
        *slot = object;
    } else if (vt == VT_VARIANT) {
        if (!value)
            return E_INVALIDARG;
        // Releases what the slot held before, then copies.
        return VariantCopy(reinterpret_cast<VARIANT*>(cell), static_cast<const VARIANT*>(value));
    } else {
        if (!value)
            return E_INVALIDARG;
        std::memcpy(cell, value, array->cbElements);
    }
    return S_OK;
}

// Gives direct access to the elements and counts one lock. Each success needs one
// SafeArrayUnaccessData, or SafeArrayDestroy keeps refusing.
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data)
{
    if (!array || !data)
        return E_INVALIDARG;
    if (array->cLocks == 0xFFFF)
        return E_UNEXPECTED;
    ++array->cLocks;
    *data = array->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array)
{
    if (!array)
        return E_INVALIDARG;
    if (array->cLocks == 0)
        return E_UNEXPECTED;
    --array->cLocks;
    return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* source, SAFEARRAY** target)
{
    if (!target)
        return E_INVALIDARG;
    *target = nullptr;
    if (!source)
        return S_OK;
    const VARTYPE vt = static_cast<VARTYPE>(*TypeField(source));
    SAFEARRAYBOUND bounds[64];
    if (source->cDims > 64) {
        std::fprintf(stderr, "com: SafeArrayCopy: more than 64 dimensions are not offered\n");
        return E_NOTIMPL;
    }
    // Read back leftmost first, the order SafeArrayCreate expects; it reverses them again, so both
    // descriptors store the same bounds.
    for (UINT d = 0; d < source->cDims; ++d)
        bounds[d] = Bound(source, d);
    SAFEARRAY* copy = SafeArrayCreate(vt, source->cDims, bounds);
    if (!copy)
        return E_OUTOFMEMORY;
    const size_t count = ElementCount(source);
    // Equal bounds mean equal layout, so the cells are walked in storage order without computing
    // indices.
    for (size_t i = 0; i < count; ++i) {
        const BYTE* from = static_cast<const BYTE*>(source->pvData) + i * source->cbElements;
        BYTE* to = static_cast<BYTE*>(copy->pvData) + i * copy->cbElements;
        if (vt == VT_BSTR) {
            BSTR text = *reinterpret_cast<const BSTR*>(from);
            if (text) {
                BSTR duplicate = SysAllocStringLen(text, SysStringLen(text));
                if (!duplicate) {
                    // The cells not reached yet are still zero, so the partly filled copy can be
                    // destroyed like a complete one.
                    SafeArrayDestroy(copy);
                    return E_OUTOFMEMORY;
                }
                *reinterpret_cast<BSTR*>(to) = duplicate;
            }
        } else if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
            IUnknown* object = *reinterpret_cast<IUnknown* const*>(from);
            // Objects are shared and not duplicated: both arrays end up holding a reference to the
            // same one.
            if (object)
                object->AddRef();
            *reinterpret_cast<IUnknown**>(to) = object;
        } else if (vt == VT_VARIANT) {
            if (HRESULT hr
                = VariantCopy(reinterpret_cast<VARIANT*>(to), reinterpret_cast<const VARIANT*>(from));
                FAILED(hr)) {
                SafeArrayDestroy(copy);
                return hr;
            }
        } else {
            std::memcpy(to, from, source->cbElements);
        }
    }
    *target = copy;
    return S_OK;
}
