// The property pages a control names, from its property map:
//
//   BEGIN_PROP_MAP(CThing)
//   PROP_PAGE(CLSID_ThingPage)
//   END_PROP_MAP()
//
// The map holds pages only: our controls persist no property through it.
#pragma once

#include <atl/AtlBase.h>
#include <com/ControlSupport.h>

namespace atl {

struct PropertyPageList {
    const CLSID* pages;
    size_t count;
};

// Each page once, in map order, in task memory the caller frees (a block even for
// none).
HRESULT GetPropertyPages(PropertyPageList list, CAUUID* pages);

} // namespace atl

// The list starts with a null row so that an empty map is a valid array.
#define BEGIN_PROP_MAP(x)                                                                                    \
    static ::atl::PropertyPageList _GetPropertyPages()                                                       \
    {                                                                                                        \
        static const CLSID _pages[] = { GUID_NULL,
#define PROP_PAGE(clsid) clsid,
#define END_PROP_MAP()                                                                                       \
    }                                                                                                        \
    ;                                                                                                        \
    return { _pages + 1, sizeof _pages / sizeof _pages[0] - 1 };                                             \
    }

template <typename T> class ISpecifyPropertyPagesImpl : public ISpecifyPropertyPages {
public:
    HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pages) override
    {
        return atl::GetPropertyPages(T::_GetPropertyPages(), pages);
    }
};
