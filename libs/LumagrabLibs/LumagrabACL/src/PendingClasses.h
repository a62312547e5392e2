// Classes of the object map whose objects are not built yet: registered by their
// scripts, but creating one says so and fails.
#pragma once

#include <cstdio>

#include <atl/AtlBase.h>

template <UINT ResourceId> struct PendingClass {
    DECLARE_REGISTRY_RESOURCEID(ResourceId)
    struct _CreatorClass {
        static HRESULT CreateInstance(IUnknown*, REFIID, void** object)
        {
            if (object)
                *object = nullptr;
            std::fprintf(stderr, "LumagrabACL: the class of script %u is not built yet\n", ResourceId);
            return E_NOTIMPL;
        }
    };
};
