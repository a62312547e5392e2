// Call counts and scripted failures of the entry points.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Lumagrab/Lumagrab.h"
#include "Lumagrab/LumagrabTesting.h"

namespace lumagrab {

enum class Entry {
    OpenDriver,
    CloseDriver,
    Create,
    CreateNm,
    Delete,
    StartAcq,
    StopAcq,
    SetParamInt,
    SetParamNmInt,
    SetParamStr,
    SetParamNmStr,
    SetParamFloat,
    SetParamNmFloat,
    SetParamInst,
    SetParamNmInst,
    SetParamPtr,
    SetParamNmPtr,
    GetParamInt,
    GetParamNmInt,
    GetParamStr,
    GetParamNmStr,
    GetParamFloat,
    GetParamNmFloat,
    GetParamInst,
    GetParamNmInst,
    GetParamPtr,
    GetParamNmPtr,
    GetParamInfo,
    EnumerateParameters,
    RegisterCallback,
    RegisterCallbackEx,
    WaitSignal,
    GetSignalInfo,
    Count
};

constexpr uint32_t kAny = 0xFFFFFFFFu;

// Counts a call of the entry point.
void CountCall(Entry entry);
// Tells the test's call hook, if any, how a call by id was answered.
void ReportCall(Entry entry, LUHANDLE handle, uint32_t id, LUSTATUS status);
void SetCallHook(LuTestCallHook hook, void* context);
// The scripted status for this call, or LU_OK to go on.
LUSTATUS ScriptedStatus(Entry entry, LUHANDLE handle, uint32_t id);

bool FindEntry(const char* name, Entry* entry);
LUSTATUS AddFailure(Entry entry, LUHANDLE handle, uint32_t id, LUSTATUS status, int32_t times);
LUSTATUS SetOpenRefusal(LUSTATUS status);
uint32_t CallCount(Entry entry);
void ResetScripting();

// One parameter write as the write log keeps it: the value as text.
struct WriteRecord {
    LUHANDLE handle = 0;
    uint32_t id = 0;
    std::string text;
    LUSTATUS status = LU_OK;
};
// Most writes the log keeps; later ones are counted, not kept.
constexpr size_t kMaxWriteRecords = 65536;
void RecordWrite(WriteRecord record);
// The log from record `first` on, and the number of writes since the last reset.
std::vector<WriteRecord> WriteLog(size_t first, size_t* total);

} // namespace lumagrab
