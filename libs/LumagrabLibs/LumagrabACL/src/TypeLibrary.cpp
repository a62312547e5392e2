// LUMAGRABLib 4.1: its types in the library's order, with their GUIDs, flags, help
// strings, members, DISPIDs, slots and parameter types.
#include "TypeLibrary.h"

#include <LumagrabACL/LumagrabACL.h>
#include <atl/AtlDispatch.h>

namespace {

using atl::DispCall;
using com::ConstTable;
using com::FuncTable;
using com::ImplTable;
using com::ParamTable;
using com::TypeTable;

// For interfaces callable both through the vtable and through IDispatch; their function rows
// therefore carry a DispCall entry.
constexpr WORD kDualFlags = TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE;
// For vtable-only interfaces kept out of object browsers. Without the dispatchable flag they need
// no DispCall entries.
constexpr WORD kHiddenFlags = TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FHIDDEN;

// Parameters shared by several members.
constexpr ParamTable kSetParamNm[] = {
    { "ParamName", VT_BSTR, PARAMFLAG_FIN, nullptr },
    { "Value", VT_VARIANT, PARAMFLAG_FIN, nullptr },
};
// An out parameter is listed with the type it points to: the method takes a VARIANT*, the row says
// VT_VARIANT. FRETVAL makes it the result of the expression, so a script writes v =
// camera.GetParamNm(name) with one argument, though the row counts two.
constexpr ParamTable kGetParamNm[] = {
    { "ParamName", VT_BSTR, PARAMFLAG_FIN, nullptr },
    { "Value", VT_VARIANT, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL, nullptr },
};
// VT_USERDEFINED refers to its type by name, so the string must match a row of kTypes exactly.
constexpr ParamTable kDebugMode[] = { { "newVal", VT_USERDEFINED, PARAMFLAG_FIN, "enumLuDebugMode" } };
constexpr ParamTable kHandle[] = { { "pVal", VT_I4, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL, nullptr } };
constexpr ParamTable kLpfGet[] = { { "pVal", VT_BSTR, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL, nullptr } };
constexpr ParamTable kLpfPut[] = { { "newVal", VT_BSTR, PARAMFLAG_FIN, nullptr } };
// Shared by the Cluster and InputLUT property puts. The SetCluster and SetInputLUT methods have
// their own tables because parameter names are visible to clients and differ there.
constexpr ParamTable kVariantPut[] = { { "newVal", VT_VARIANT, PARAMFLAG_FIN, nullptr } };
constexpr ParamTable kCluster[] = { { "Cluster", VT_VARIANT, PARAMFLAG_FIN, nullptr } };
constexpr ParamTable kInputLUT[] = { { "InputLUT", VT_VARIANT, PARAMFLAG_FIN, nullptr } };
constexpr ParamTable kDriverIndex[] = { { "newVal", VT_I4, PARAMFLAG_FIN, nullptr } };
constexpr ParamTable kSignal[] = {
    { "SignalType", VT_USERDEFINED, PARAMFLAG_FIN, "enumLuEventType" },
    { "Obj", VT_DISPATCH, PARAMFLAG_FIN, nullptr },
    { "Last", VT_BOOL, PARAMFLAG_FIN, nullptr },
};
// Shared by the sink's Event and the monitor's Event, which take the same three arguments.
constexpr ParamTable kEvent[] = {
    { "Signal", VT_I4, PARAMFLAG_FIN, nullptr },
    { "SignalInfo", VT_I4, PARAMFLAG_FIN, nullptr },
    { "Reserved", VT_I4, PARAMFLAG_FIN, nullptr },
};
constexpr ParamTable kStart[] = {
    { "Sink", VT_USERDEFINED, PARAMFLAG_FIN, "IEventMonitorSink" },
    { "Instance", VT_I4, PARAMFLAG_FIN, nullptr },
};

// The call entry is null because clients implement this interface and the camera is the one to
// call it. Slot 7 is the first free one after IUnknown's three slots and IDispatch's four.
constexpr FuncTable kCameraEvents[] = {
    { "Signal", 1, INVOKE_FUNC, 7, kSignal, 3, "method Signal", nullptr },
};

constexpr FuncTable kSinkFuncs[] = {
    { "Event", 0x60010000, INVOKE_FUNC, 3, kEvent, 3, "method Event", nullptr },
};

// These interfaces derive straight from IUnknown, so their own slots start at 3. Member ids count
// up from 0x60010000 in step with the slots: Stop is 0x60010001 in slot 4.
constexpr FuncTable kMonitorFuncs[] = {
    { "Start", 0x60010000, INVOKE_FUNC, 3, kStart, 2, "method Start", nullptr },
    { "Stop", 0x60010001, INVOKE_FUNC, 4, nullptr, 0, "method Stop", nullptr },
    { "Event", 0x60010002, INVOKE_FUNC, 5, kEvent, 3, "method Event", nullptr },
};

// Each row ties a DISPID to a vtable slot and to the interface member that DispCall invokes, so
// all three must move together. The slots run from 7 to 16 without a gap, but the DISPIDs only
// from 1 to 9: reading and writing Lpf share DISPID 3 and are told apart by the invoke kind, in
// slots 9 and 10. Cluster, DebugMode and InputLUT have a put row only, so they cannot be read.
constexpr FuncTable kCameraFuncs[] = {
    { "SetParamNm", 1, INVOKE_FUNC, 7, kSetParamNm, 2, "SetParamNm", DispCall<&IZCamera::SetParamNm>::Call },
    { "GetParamNm", 2, INVOKE_FUNC, 8, kGetParamNm, 2, "GetParamNm", DispCall<&IZCamera::GetParamNm>::Call },
    { "Lpf", 3, INVOKE_PROPERTYGET, 9, kLpfGet, 1, "Lpf filename", DispCall<&IZCamera::get_Lpf>::Call },
    { "Lpf", 3, INVOKE_PROPERTYPUT, 10, kLpfPut, 1, "Lpf filename", DispCall<&IZCamera::put_Lpf>::Call },
    { "Cluster", 4, INVOKE_PROPERTYPUT, 11, kVariantPut, 1, "Cluster",
        DispCall<&IZCamera::put_Cluster>::Call },
    { "DebugMode", 5, INVOKE_PROPERTYPUT, 12, kDebugMode, 1, "DebugMode",
        DispCall<&IZCamera::put_DebugMode>::Call },
    { "SetCluster", 6, INVOKE_FUNC, 13, kCluster, 1, "SetCluster", DispCall<&IZCamera::SetCluster>::Call },
    { "LumagrabHandle", 7, INVOKE_PROPERTYGET, 14, kHandle, 1, "LumagrabHandle",
        DispCall<&IZCamera::get_LumagrabHandle>::Call },
    { "InputLUT", 8, INVOKE_PROPERTYPUT, 15, kVariantPut, 1, "InputLUT",
        DispCall<&IZCamera::put_InputLUT>::Call },
    { "SetInputLUT", 9, INVOKE_FUNC, 16, kInputLUT, 1, "SetInputLUT",
        DispCall<&IZCamera::SetInputLUT>::Call },
};

// DISPIDs are per interface: DebugMode is 3 here but 5 on the camera, so an id looked up on one
// class does not carry over to another.
constexpr FuncTable kConfigurationFuncs[] = {
    { "SetParamNm", 1, INVOKE_FUNC, 7, kSetParamNm, 2, "SetParamNm",
        DispCall<&IZConfiguration::SetParamNm>::Call },
    { "GetParamNm", 2, INVOKE_FUNC, 8, kGetParamNm, 2, "GetParamNm",
        DispCall<&IZConfiguration::GetParamNm>::Call },
    { "DebugMode", 3, INVOKE_PROPERTYPUT, 9, kDebugMode, 1, "DebugMode",
        DispCall<&IZConfiguration::put_DebugMode>::Call },
    { "LumagrabHandle", 4, INVOKE_PROPERTYGET, 10, kHandle, 1, "LumagrabHandle",
        DispCall<&IZConfiguration::get_LumagrabHandle>::Call },
};

// The first four rows match the configuration's ids and slots; DriverIndex follows as id 5 in slot
// 11.
constexpr FuncTable kBoardFuncs[] = {
    { "SetParamNm", 1, INVOKE_FUNC, 7, kSetParamNm, 2, "SetParamNm", DispCall<&IZBoard::SetParamNm>::Call },
    { "GetParamNm", 2, INVOKE_FUNC, 8, kGetParamNm, 2, "GetParamNm", DispCall<&IZBoard::GetParamNm>::Call },
    { "DebugMode", 3, INVOKE_PROPERTYPUT, 9, kDebugMode, 1, "DebugMode",
        DispCall<&IZBoard::put_DebugMode>::Call },
    { "LumagrabHandle", 4, INVOKE_PROPERTYGET, 10, kHandle, 1, "LumagrabHandle",
        DispCall<&IZBoard::get_LumagrabHandle>::Call },
    { "DriverIndex", 5, INVOKE_PROPERTYPUT, 11, kDriverIndex, 1, "DriverIndex",
        DispCall<&IZBoard::put_DriverIndex>::Call },
};

// Values come from the enum constants themselves, so only the name strings can drift from the
// header.
constexpr ConstTable kEventTypes[] = {
    { "eLuSigSurfaceProcessing", eLuSigSurfaceProcessing },
    { "eLuSigSurfaceFilled", eLuSigSurfaceFilled },
    { "eLuSigUnrecoverableOverrun", eLuSigUnrecoverableOverrun },
    { "eLuSigFrametriggerViolation", eLuSigFrametriggerViolation },
    { "eLuSigStartExposure", eLuSigStartExposure },
    { "eLuSigEndExposure", eLuSigEndExposure },
    { "eLuSigAcquisitionFailure", eLuSigAcquisitionFailure },
    { "eLuSigClusterUnavailable", eLuSigClusterUnavailable },
    { "eLuSigRelease", eLuSigRelease },
    { "eLuSigEndAcquisitionSequence", eLuSigEndAcquisitionSequence },
    { "eLuSigStartAcquisitionSequence", eLuSigStartAcquisitionSequence },
    { "eLuSigEndChannelActivity", eLuSigEndChannelActivity },
};

// These are the two values put_DebugMode accepts; another value makes it report an error.
constexpr ConstTable kDebugModes[] = {
    { "eLuDebugNone", eLuDebugNone },
    { "eLuDebugFile", eLuDebugFile },
};

// One default is for incoming calls and one, marked FSOURCE, for the events the camera sends out.
// IEventMonitorSink is listed without flags because it is neither. Names must match rows of
// kTypes.
constexpr ImplTable kCameraImpls[] = {
    { "IZCamera", IMPLTYPEFLAG_FDEFAULT },
    { "_IZCameraEvents", IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE },
    { "IEventMonitorSink", 0 },
};
constexpr ImplTable kMonitorImpls[] = { { "IEventMonitor", IMPLTYPEFLAG_FDEFAULT } };
constexpr ImplTable kConfigurationImpls[] = { { "IZConfiguration", IMPLTYPEFLAG_FDEFAULT } };
constexpr ImplTable kBoardImpls[] = { { "IZBoard", IMPLTYPEFLAG_FDEFAULT } };

// Takes the length from the array type, so a row added to a table is counted without further
// edits, and passing a pointer does not compile. kCameraFuncs, for example, gives 10.
template <typename T, size_t N> constexpr WORD Count(const T (&)[N])
{
    return static_cast<WORD>(N);
}

// Every row fills just one of its three table and count pairs: functions for interfaces, constants
// for enums, implemented interfaces for coclasses. The other pairs stay nullptr and 0. Rows refer
// to each other by name, so ZCamera can stand before IZCamera. The enums have no GUID of their own
// and carry GUID_NULL.
constexpr TypeTable kTypes[] = {
    { TKIND_DISPATCH, "_IZCameraEvents", DIID__IZCameraEvents, TYPEFLAG_FDISPATCHABLE,
        "_IZCameraEvents Interface", 0, 0, kCameraEvents, Count(kCameraEvents), nullptr, 0, nullptr, 0 },
    { TKIND_ENUM, "enumLuEventType", GUID_NULL, 0, nullptr, 0, 0, nullptr, 0, kEventTypes, Count(kEventTypes),
        nullptr, 0 },
    { TKIND_INTERFACE, "IEventMonitorSink", IID_IEventMonitorSink, kHiddenFlags,
        "IEventMonitorSink Interface", 0, 0, kSinkFuncs, Count(kSinkFuncs), nullptr, 0, nullptr, 0 },
    { TKIND_INTERFACE, "IEventMonitor", IID_IEventMonitor, kHiddenFlags, "IEventMonitor Interface", 0, 0,
        kMonitorFuncs, Count(kMonitorFuncs), nullptr, 0, nullptr, 0 },
    { TKIND_COCLASS, "ZCamera", CLSID_ZCamera, TYPEFLAG_FCANCREATE, "ZCamera Class", 4, 1, nullptr, 0,
        nullptr, 0, kCameraImpls, Count(kCameraImpls) },
    { TKIND_INTERFACE, "IZCamera", IID_IZCamera, kDualFlags, "IZCamera Interface", 4, 1, kCameraFuncs,
        Count(kCameraFuncs), nullptr, 0, nullptr, 0 },
    { TKIND_ENUM, "enumLuDebugMode", GUID_NULL, 0, nullptr, 0, 0, nullptr, 0, kDebugModes, Count(kDebugModes),
        nullptr, 0 },
    { TKIND_COCLASS, "EventMonitor", CLSID_EventMonitor, TYPEFLAG_FCANCREATE, "EventMonitor Class", 0, 0,
        nullptr, 0, nullptr, 0, kMonitorImpls, Count(kMonitorImpls) },
    { TKIND_COCLASS, "ZConfiguration", CLSID_ZConfiguration, TYPEFLAG_FCANCREATE, "ZConfiguration Class", 0,
        0, nullptr, 0, nullptr, 0, kConfigurationImpls, Count(kConfigurationImpls) },
    { TKIND_INTERFACE, "IZConfiguration", IID_IZConfiguration, kDualFlags, "IZConfiguration Interface", 4, 1,
        kConfigurationFuncs, Count(kConfigurationFuncs), nullptr, 0, nullptr, 0 },
    { TKIND_COCLASS, "ZBoard", CLSID_ZBoard, TYPEFLAG_FCANCREATE, "ZBoard Class", 0, 0, nullptr, 0, nullptr,
        0, kBoardImpls, Count(kBoardImpls) },
    { TKIND_INTERFACE, "IZBoard", IID_IZBoard, kDualFlags, "IZBoard Interface", 4, 1, kBoardFuncs,
        Count(kBoardFuncs), nullptr, 0, nullptr, 0 },
};

} // namespace

// The extern declaration in TypeLibrary.h gives this const object external linkage; without that
// include it would be local to this file and the resource table could not link to it.
const com::TypeLibTable kLumagrabLib { LIBID_LUMAGRABLib, "LUMAGRABLib", 4, 1, 0x409, SYS_WIN32,
    "Lumagrab Control Library", kTypes, sizeof kTypes / sizeof kTypes[0] };
