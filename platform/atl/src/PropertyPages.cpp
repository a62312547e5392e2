// The page list of a property map.
#include <atl/PropertyPages.h>

#include <vector>

namespace atl {

HRESULT GetPropertyPages(PropertyPageList list, CAUUID* pages)
{
    if (!pages)
        return E_POINTER;
    pages->cElems = 0;
    pages->pElems = nullptr;
    // A map may name a page once per property it edits: each is listed once.
    std::vector<CLSID> distinct;
    for (size_t i = 0; i < list.count; ++i) {
        const CLSID& page = list.pages[i];
        bool seen = IsEqualCLSID(page, GUID_NULL);
        for (const CLSID& earlier : distinct)
            seen = seen || IsEqualCLSID(earlier, page);
        if (!seen)
            distinct.push_back(page);
    }
    // An empty list is a block too, as callers that free it unconditionally expect.
    auto* elements = static_cast<GUID*>(CoTaskMemAlloc(distinct.size() * sizeof(GUID)));
    if (!elements)
        return E_OUTOFMEMORY;
    for (size_t i = 0; i < distinct.size(); ++i)
        elements[i] = distinct[i];
    pages->cElems = static_cast<ULONG>(distinct.size());
    pages->pElems = elements;
    return S_OK;
}

} // namespace atl
