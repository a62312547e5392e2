// ZConfiguration: the driver's global configuration object.
#pragma once

#include "Resources.h"
#include "ZLumagrabObject.h"

class CZConfiguration : public CZLumagrabObject<CZConfiguration, IZConfiguration, IID_IZConfiguration,
                            CLSID_ZConfiguration, GUID_NULL, IDR_ZCONFIGURATION> {
public:
    // The handle is a fixed constant, so parameter calls work from construction on and there is no
    // driver object to create or delete.
    CZConfiguration() { m_Handle = 0x20000000; }

    // IDispatch and IPersist name the base to go through, as IPersist is inherited along several
    // paths. With no source interface, no connection point entry is listed.
    BEGIN_COM_MAP(CZConfiguration)
    COM_INTERFACE_ENTRY(IZConfiguration)
    COM_INTERFACE_ENTRY2(IDispatch, IZConfiguration)
    COM_INTERFACE_ENTRIES_WINDOWLESS_CONTROL()
    COM_INTERFACE_ENTRY(IOleObject)
    COM_INTERFACE_ENTRY(IPersistStreamInit)
    COM_INTERFACE_ENTRY2(IPersist, IPersistStreamInit)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    COM_INTERFACE_ENTRY(ISpecifyPropertyPages)
    COM_INTERFACE_ENTRY(IQuickActivate)
    COM_INTERFACE_ENTRY(IPersistStorage)
    COM_INTERFACE_ENTRY(IPersistPropertyBag)
    COM_INTERFACE_ENTRY(IDataObject)
    COM_INTERFACE_ENTRY(ICategorizeProperties)
    COM_INTERFACE_ENTRY(IProvideClassInfo)
    COM_INTERFACE_ENTRY(IProvideClassInfo2)
    END_COM_MAP()
};
