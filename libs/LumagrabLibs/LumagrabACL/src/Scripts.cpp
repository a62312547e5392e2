// The registry scripts of the four classes and the module's resource table.
#include <win32/Resources.h>

#include "Icons.h"
#include "Resources.h"
#include "TypeLibrary.h"

namespace {

// Registrar script for ZCamera: at registration %MODULE% is replaced by the module's path.
// NoRemove keeps the shared CLSID key when the class is unregistered, while ForceRemove deletes an
// old class key before writing it afresh. The 102 after %MODULE% is IDR_ZCAMERA written as text,
// so a new number in Resources.h must be repeated here by hand. Version 4.1 likewise repeats the
// version in kLumagrabLib.
constexpr char kZCameraScript[] = R"(HKCR
{
	Lumagrab.ZCamera.2 = s 'ZCamera Class'
	{
		CLSID = s '{F655EB30-B77E-11D3-8092-00A0C91CA1C6}'
	}
	Lumagrab.ZCamera = s 'ZCamera Class'
	{
		CLSID = s '{F655EB30-B77E-11D3-8092-00A0C91CA1C6}'
		CurVer = s 'Lumagrab.ZCamera.2'
	}
	NoRemove CLSID
	{
		ForceRemove {F655EB30-B77E-11D3-8092-00A0C91CA1C6} = s 'ZCamera Class'
		{
			ProgID = s 'Lumagrab.ZCamera.2'
			VersionIndependentProgID = s 'Lumagrab.ZCamera'
			ForceRemove 'Programmable'
			InprocServer32 = s '%MODULE%'
			{
				val ThreadingModel = s 'Apartment'
			}
			ForceRemove 'Control'
			ForceRemove 'Insertable'
			ForceRemove 'ToolboxBitmap32' = s '%MODULE%, 102'
			'MiscStatus' = s '0'
			{
				'1' = s '132497'
			}
			'TypeLib' = s '{F655EB21-B77E-11D3-8092-00A0C91CA1C6}'
			'Version' = s '4.1'
		}
	}
}
)";

// The monitor is a plain in-process object, so its script has no Control, ToolboxBitmap32 or
// MiscStatus keys. The InprocServer32 entry still matters inside the module, because the camera's
// FinalConstruct creates its monitor through CoCreateInstance with this CLSID.
constexpr char kEventMonitorScript[] = R"(HKCR
{
	Lumagrab.EventMonitor.2 = s 'EventMonitor Class'
	{
		CLSID = s '{83D12B22-B9E1-11D3-8095-00A0C91CA1C6}'
	}
	Lumagrab.EventMonitor = s 'EventMonitor Class'
	{
		CLSID = s '{83D12B22-B9E1-11D3-8095-00A0C91CA1C6}'
		CurVer = s 'Lumagrab.EventMonitor.2'
	}
	NoRemove CLSID
	{
		ForceRemove {83D12B22-B9E1-11D3-8095-00A0C91CA1C6} = s 'EventMonitor Class'
		{
			ProgID = s 'Lumagrab.EventMonitor.2'
			VersionIndependentProgID = s 'Lumagrab.EventMonitor'
			InprocServer32 = s '%MODULE%'
			{
				val ThreadingModel = s 'Apartment'
			}
			'TypeLib' = s '{F655EB21-B77E-11D3-8092-00A0C91CA1C6}'
		}
	}
}
)";

// Same layout as the camera's script; the icon number 106 must stay equal to IDR_ZCONFIGURATION.
constexpr char kZConfigurationScript[] = R"(HKCR
{
	Lumagrab.ZConfiguration.2 = s 'ZConfiguration Class'
	{
		CLSID = s '{FD525B68-A336-11D4-819E-00A0C91CA1C6}'
	}
	Lumagrab.ZConfiguration = s 'ZConfiguration Class'
	{
		CLSID = s '{FD525B68-A336-11D4-819E-00A0C91CA1C6}'
		CurVer = s 'Lumagrab.ZConfiguration.2'
	}
	NoRemove CLSID
	{
		ForceRemove {FD525B68-A336-11D4-819E-00A0C91CA1C6} = s 'ZConfiguration Class'
		{
			ProgID = s 'Lumagrab.ZConfiguration.2'
			VersionIndependentProgID = s 'Lumagrab.ZConfiguration'
			ForceRemove 'Programmable'
			InprocServer32 = s '%MODULE%'
			{
				val ThreadingModel = s 'Apartment'
			}
			ForceRemove 'Control'
			ForceRemove 'Insertable'
			ForceRemove 'ToolboxBitmap32' = s '%MODULE%, 106'
			'MiscStatus' = s '0'
			{
				'1' = s '132497'
			}
			'TypeLib' = s '{F655EB21-B77E-11D3-8092-00A0C91CA1C6}'
			'Version' = s '4.1'
		}
	}
}
)";

// Same layout again, with 206 standing for IDR_ZBOARD.
constexpr char kZBoardScript[] = R"(HKCR
{
	Lumagrab.ZBoard.2 = s 'ZBoard Class'
	{
		CLSID = s '{51528390-72D8-4190-A314-E0FDC54AEADA}'
	}
	Lumagrab.ZBoard = s 'ZBoard Class'
	{
		CLSID = s '{51528390-72D8-4190-A314-E0FDC54AEADA}'
		CurVer = s 'Lumagrab.ZBoard.2'
	}
	NoRemove CLSID
	{
		ForceRemove {51528390-72D8-4190-A314-E0FDC54AEADA} = s 'ZBoard Class'
		{
			ProgID = s 'Lumagrab.ZBoard.2'
			VersionIndependentProgID = s 'Lumagrab.ZBoard'
			ForceRemove 'Programmable'
			InprocServer32 = s '%MODULE%'
			{
				val ThreadingModel = s 'Apartment'
			}
			ForceRemove 'Control'
			ForceRemove 'Insertable'
			ForceRemove 'ToolboxBitmap32' = s '%MODULE%, 206'
			'MiscStatus' = s '0'
			{
				'1' = s '132497'
			}
			'TypeLib' = s '{F655EB21-B77E-11D3-8092-00A0C91CA1C6}'
			'Version' = s '4.1'
		}
	}
}
)";

constexpr char kProjectName[] = "LumagrabACL";

// A resource is identified by type and number together: 102 names both the camera's script and its
// icon, since the class template uses one resourceId for both. Text sizes subtract 1 to leave out
// the terminating null. The TYPELIB row holds the address of the table structure itself, not a
// serialized library. The row of nulls ends the list, so new rows go before it.
const win32::ModuleResource kResources[] = {
    { "REGISTRY", IDR_ZCAMERA, kZCameraScript, sizeof kZCameraScript - 1 },
    { "REGISTRY", IDR_EVENTMONITOR, kEventMonitorScript, sizeof kEventMonitorScript - 1 },
    { "REGISTRY", IDR_ZCONFIGURATION, kZConfigurationScript, sizeof kZConfigurationScript - 1 },
    { "REGISTRY", IDR_ZBOARD, kZBoardScript, sizeof kZBoardScript - 1 },
    { "TYPELIB", 1, &kLumagrabLib, sizeof kLumagrabLib },
    { "STRING", IDS_PROJNAME, kProjectName, sizeof kProjectName - 1 },
    { "ICON", IDR_ZCAMERA, &kZCameraIcon, sizeof kZCameraIcon },
    { "ICON", IDR_ZCONFIGURATION, &kZConfigurationIcon, sizeof kZConfigurationIcon },
    { "ICON", IDR_ZBOARD, &kZBoardIcon, sizeof kZBoardIcon },
    { nullptr, 0, nullptr, 0 },
};

} // namespace

// C linkage keeps the name unmangled and default visibility exports it, so it can be looked up by
// name. The returned array is static: it lives as long as the module is loaded, and the caller
// must not free it.
extern "C" __attribute__((visibility("default"))) const win32::ModuleResource* LumagrabModuleResources()
{
    return kResources;
}
