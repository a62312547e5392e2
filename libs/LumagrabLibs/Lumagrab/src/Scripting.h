// Call counts and scripted failures of the entry points.
#pragma once

#include <cstdint>

#include "Lumagrab/Lumagrab.h"

namespace lumagrab {

enum class Entry {
    OpenDriver, CloseDriver, Create, CreateNm, Delete, StartAcq, StopAcq,
    SetParamInt, SetParamNmInt, SetParamStr, SetParamNmStr, SetParamFloat, SetParamNmFloat,
    SetParamInst, SetParamNmInst, SetParamPtr, SetParamNmPtr,
    GetParamInt, GetParamNmInt, GetParamStr, GetParamNmStr, GetParamFloat, GetParamNmFloat,
    GetParamInst, GetParamNmInst, GetParamPtr, GetParamNmPtr,
    GetParamInfo, EnumerateParameters, RegisterCallback, RegisterCallbackEx, WaitSignal, GetSignalInfo,
    Count
};

constexpr uint32_t kAny = 0xFFFFFFFFu;

// Counts a call of the entry point.
void CountCall(Entry entry);
// The scripted status for this call, or LU_OK to go on.
LUSTATUS ScriptedStatus(Entry entry, LUHANDLE handle, uint32_t id);

bool FindEntry(const char* name, Entry* entry);
LUSTATUS AddFailure(Entry entry, LUHANDLE handle, uint32_t id, LUSTATUS status, int32_t times);
LUSTATUS SetOpenRefusal(LUSTATUS status);
uint32_t CallCount(Entry entry);
void ResetScripting();

}  // namespace lumagrab
