// ZBoard: one board of the driver, chosen by its index.
#pragma once

#include "Resources.h"
#include "ZLumagrabObject.h"

class CZBoard : public CZLumagrabObject<CZBoard, IZBoard, IID_IZBoard, CLSID_ZBoard, GUID_NULL, IDR_ZBOARD> {
public:
    CZBoard() { m_Handle = kBoardHandles; }

    BEGIN_COM_MAP(CZBoard)
    COM_INTERFACE_ENTRY(IZBoard)
    COM_INTERFACE_ENTRY2(IDispatch, IZBoard)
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

    // The handle becomes the index's; the driver is not asked, so an index with no
    // board behind it shows at the next parameter call.
    HRESULT STDMETHODCALLTYPE put_DriverIndex(LONG newVal) override
    {
        if (newVal < 0 || newVal > 0x0FFFFFFF)
            return E_INVALIDARG;
        m_DriverIndex = newVal;
        m_Handle = kBoardHandles + static_cast<LUHANDLE>(newVal);
        return S_OK;
    }

private:
    static constexpr LUHANDLE kBoardHandles = 0xE0000000;
    LONG m_DriverIndex = 0;
};
