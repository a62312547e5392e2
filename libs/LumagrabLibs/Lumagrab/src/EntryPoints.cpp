// The exported C entry points. Each counts its call, answers a scripted failure when a
// test asked for one, checks its pointers and hands over to the driver. No exception
// leaves the library.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "BoardKinds.h"
#include "DeclaredParams.h"
#include "Driver.h"
#include "Frames.h"
#include "Lumagrab/Lumagrab.h"
#include "Lumagrab/LumagrabTesting.h"
#include "Scripting.h"
#include "Status.h"

using lumagrab::Driver;
using lumagrab::Entry;
using lumagrab::TheDriver;

namespace {

// Runs the work of an entry point and turns whatever it throws into a status, because a C caller
// cannot take a C++ exception. The std::bad_alloc handler has to stand before the catch-all, so
// that running out of memory keeps its own status. Code that may allocate, such as building a
// std::string, belongs inside the body and not before the call to Guarded.
template <typename Body> LUSTATUS Guarded(Body body) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return LU_ERR_NO_RESOURCES;
    } catch (...) {
        return LU_ERR_INTERNAL;
    }
}

// A parameter call by id: guarded, and reported to a test's call hook once answered.
template <typename Body> LUSTATUS Watched(Entry entry, LUHANDLE handle, uint32_t id, Body body) noexcept
{
    // Guarded has finished by now, so a throw in the body is already a status and the hook is told
    // exactly what the caller receives.
    const LUSTATUS status = Guarded(body);
    // The report runs outside the guard but inside a noexcept function: an exception that got out
    // of ReportCall would end the process, not become a status.
    lumagrab::ReportCall(entry, handle, id, status);
    return status;
}

// First step of an entry point whose handle and id are known at once. It counts before it asks for
// a scripted failure, so a call that is made to fail is still counted. Anything but LU_OK must be
// returned as it is, without touching the driver. Calls without a handle or id, such as
// LuStartAcq, leave the defaults.
LUSTATUS Enter(Entry entry, LUHANDLE handle = lumagrab::kAny, uint32_t id = lumagrab::kAny)
{
    lumagrab::CountCall(entry);
    return lumagrab::ScriptedStatus(entry, handle, id);
}

// Completes the message from a short noun phrase: "the buffer" gives "the buffer is null". Callers
// return its result directly. Building the string can throw, so it has to run inside Guarded.
LUSTATUS NullArgument(const char* what)
{
    return TheDriver().RefuseUnlocked(LU_ERR_NULL_POINTER, std::string(what) + " is null");
}

// Common path of the setters by id. The caller fills just the field of Value that belongs to
// `call`: i for Int and Inst, f for Float, p for Ptr. It calls Enter itself, so a caller must not,
// or the call would count twice.
LUSTATUS Set(Entry entry, LUHANDLE handle, uint32_t id, Driver::Call call, const Driver::Value& value)
{
    if (LUSTATUS s = Enter(entry, handle, id); s != LU_OK)
        return s;
    return TheDriver().SetParam(handle, id, call, value);
}

// Common path of the setters by name. It cannot use Enter, because a scripted failure is looked up
// by id and the id is known only once the name is resolved.
LUSTATUS SetNm(Entry entry, LUHANDLE handle, const char* name, Driver::Call call, const Driver::Value& value)
{
    lumagrab::CountCall(entry);
    if (name == nullptr)
        return NullArgument("the parameter name");
    // An unknown name ends the call here, before the script is asked, so the driver's own refusal
    // wins over a scripted failure.
    uint32_t id = 0;
    if (LUSTATUS s = TheDriver().FindName(handle, name, &id); s != LU_OK)
        return s;
    if (LUSTATUS s = lumagrab::ScriptedStatus(entry, handle, id); s != LU_OK)
        return s;
    // The closing true is passed for names only; the setters by id leave that argument at its
    // default.
    return TheDriver().SetParam(handle, id, call, value, true);
}

// Neither counts nor asks the script: Enter or EnterNm must have run before it. The answer arrives
// in `value`, which callers use only after LU_OK.
LUSTATUS Get(LUHANDLE handle, uint32_t id, Driver::Call call, Driver::Value& value, bool byName)
{
    return TheDriver().GetParam(handle, id, call, value, byName);
}

// Reads one typed value for a getter whose entry was counted and whose id is known;
// `convert` takes the driver's value to the caller's type.
template <typename T, typename Convert>
LUSTATUS GetTyped(
    LUHANDLE handle, uint32_t id, Driver::Call call, T* out, Convert convert, bool byName = false)
{
    // Checked before the driver is asked, but after the caller's Enter or EnterNm, so a scripted
    // failure is answered even when the pointer is null.
    if (out == nullptr)
        return NullArgument("the value out");
    Driver::Value v;
    LUSTATUS s = Get(handle, id, call, v, byName);
    // The caller's variable is written on success alone; after a failure it keeps what it held.
    if (s == LU_OK)
        *out = convert(v);
    return s;
}

// Resolves the name of an Nm getter, counting the call and answering scripted failures.
LUSTATUS EnterNm(Entry entry, LUHANDLE handle, const char* name, uint32_t* id)
{
    // Counted before the null check, so a call without a name still shows in the count.
    lumagrab::CountCall(entry);
    if (name == nullptr)
        return NullArgument("the parameter name");
    if (LUSTATUS s = TheDriver().FindName(handle, name, id); s != LU_OK)
        return s;
    // Asked last because it needs the id that FindName has just stored. On LU_OK the caller goes
    // on with that same id.
    return lumagrab::ScriptedStatus(entry, handle, *id);
}

// The size must include the terminator: "Ready" has 5 characters, so a buffer of 5 is refused (5 +
// 1 > 5) and one of 6 is filled exactly. A size of 0 is refused even for an empty text.
LUSTATUS CopyText(const std::string& text, char* buffer, uint32_t size)
{
    // A text that does not fit is not cut: the caller's buffer stays untouched, and
    // callers that check the status never take a cut text for the whole.
    if (text.size() + 1 > size)
        return TheDriver().RefuseUnlocked(LU_ERR_BUFFER_TOO_SMALL,
            lumagrab::FormatBounded("the text has %zu characters, the buffer %u bytes", text.size(), size));
    // The extra byte copies the terminator that c_str() guarantees.
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return LU_OK;
}

// Reads into a local value first and copies only after LU_OK, so the buffer is untouched on each
// failure path. A null buffer is refused whatever the size, so it cannot serve to ask how long the
// text is.
LUSTATUS GetStr(LUHANDLE handle, uint32_t id, char* buffer, uint32_t size, bool byName)
{
    if (buffer == nullptr)
        return NullArgument("the buffer");
    Driver::Value value;
    if (LUSTATUS s = Get(handle, id, Driver::Call::Str, value, byName); s != LU_OK)
        return s;
    return CopyText(value.s, buffer, size);
}

} // namespace

extern "C" {

// The argument has no name because it is ignored. A scripted failure returns before Open, leaving
// the driver's state as it was.
LUSTATUS LuOpenDriver(void*)
{
    return Guarded([&] {
        if (LUSTATUS s = Enter(Entry::OpenDriver); s != LU_OK)
            return s;
        return TheDriver().Open();
    });
}

// With a scripted failure Close is not reached, so the driver stays open and a later call can
// still close it.
LUSTATUS LuCloseDriver(void)
{
    return Guarded([&] {
        if (LUSTATUS s = Enter(Entry::CloseDriver); s != LU_OK)
            return s;
        return TheDriver().Close();
    });
}

// The script is asked with the model, since the new handle does not exist yet. The model value
// itself is not checked here but left to the driver.
LUSTATUS LuCreate(LUHANDLE model, LUHANDLE* handle)
{
    return Guarded([&] {
        if (LUSTATUS s = Enter(Entry::Create, model); s != LU_OK)
            return s;
        if (handle == nullptr)
            return NullArgument("the handle out");
        return TheDriver().Create(model, handle);
    });
}

// Unlike LuCreate it asks the script without a handle, because the name has not been turned into a
// model at that point.
LUSTATUS LuCreateNm(const char* model, LUHANDLE* handle)
{
    return Guarded([&] {
        if (LUSTATUS s = Enter(Entry::CreateNm); s != LU_OK)
            return s;
        // This check must come before the name is split below: strcspn needs a valid string.
        if (model == nullptr)
            return NullArgument("the model name");
        if (handle == nullptr)
            return NullArgument("the handle out");
        // Models by name: the control passes a channel's name, which may carry a
        // qualifier after a colon or a blank ("Channel:2", "Channel VID1"): its first
        // word chooses the model.
        const std::string word(model, strcspn(model, ": \t"));
        // Case is ignored but the whole word must match: "channel:2" gives "channel" and is
        // accepted, "Channels" is not. What follows the word is dropped and does not reach Create.
        // A name that begins with a colon or a blank gives an empty word and ends in
        // LU_ERR_NOT_FOUND.
        if (strcasecmp(word.c_str(), "Channel") == 0 || strcasecmp(word.c_str(), "Camera") == 0)
            return TheDriver().Create(LU_CHANNEL_MODEL, handle);
        if (strcasecmp(word.c_str(), "Surface") == 0)
            return TheDriver().Create(LU_SURFACE_MODEL, handle);
        // The message quotes the full name, not just its first word, so the qualifier shows too.
        // The temporary from Quoted lives until the whole expression ends, which keeps its c_str()
        // valid for the formatting.
        return TheDriver().RefuseUnlocked(
            LU_ERR_NOT_FOUND, lumagrab::FormatBounded("no model named %s", lumagrab::Quoted(model).c_str()));
    });
}

LUSTATUS LuDelete(LUHANDLE handle)
{
    return Guarded([&] {
        if (LUSTATUS s = Enter(Entry::Delete, handle); s != LU_OK)
            return s;
        return TheDriver().Delete(handle);
    });
}

LUSTATUS LuStartAcq(void)
{
    // Channels start one by one through their state; there is nothing global to start.
    return Guarded([&] { return Enter(Entry::StartAcq); });
}

// Not the mirror of LuStartAcq: that call only counts, while this one reaches the driver and stops
// all channels.
LUSTATUS LuStopAcq(void)
{
    return Guarded([&] {
        if (LUSTATUS s = Enter(Entry::StopAcq); s != LU_OK)
            return s;
        return TheDriver().StopAll();
    });
}

// The entry is named twice, once for the hook's report and once for the count and script. Both
// must stay the same, or a test would see one call under two names.
LUSTATUS LuSetParamInt(LUHANDLE handle, uint32_t id, int32_t value)
{
    return Watched(Entry::SetParamInt, handle, id, [&] {
        Driver::Value v;
        v.i = value;
        return Set(Entry::SetParamInt, handle, id, Driver::Call::Int, v);
    });
}

// Calls by name go through Guarded, not Watched, so a test's call hook does not hear of them.
LUSTATUS LuSetParamNmInt(LUHANDLE handle, const char* name, int32_t value)
{
    return Guarded([&] {
        Driver::Value v;
        v.i = value;
        return SetNm(Entry::SetParamNmInt, handle, name, Driver::Call::Int, v);
    });
}

// Does not use Set, because the null check has to fall between Enter and the assignment: making a
// std::string from a null pointer is undefined.
LUSTATUS LuSetParamStr(LUHANDLE handle, uint32_t id, const char* value)
{
    return Watched(Entry::SetParamStr, handle, id, [&] {
        if (LUSTATUS s = Enter(Entry::SetParamStr, handle, id); s != LU_OK)
            return s;
        if (value == nullptr)
            return NullArgument("the value");
        Driver::Value v;
        v.s = value;
        return TheDriver().SetParam(handle, id, Driver::Call::Str, v);
    });
}

LUSTATUS LuSetParamNmStr(LUHANDLE handle, const char* name, const char* value)
{
    return Guarded([&] {
        // SetNm is not reached on this path, so the call is counted here; on the other path SetNm
        // counts it. With both pointers null, the value is the one reported.
        if (value == nullptr) {
            lumagrab::CountCall(Entry::SetParamNmStr);
            return NullArgument("the value");
        }
        Driver::Value v;
        v.s = value;
        return SetNm(Entry::SetParamNmStr, handle, name, Driver::Call::Str, v);
    });
}

LUSTATUS LuSetParamFloat(LUHANDLE handle, uint32_t id, double value)
{
    return Watched(Entry::SetParamFloat, handle, id, [&] {
        Driver::Value v;
        v.f = value;
        return Set(Entry::SetParamFloat, handle, id, Driver::Call::Float, v);
    });
}

LUSTATUS LuSetParamNmFloat(LUHANDLE handle, const char* name, double value)
{
    return Guarded([&] {
        Driver::Value v;
        v.f = value;
        return SetNm(Entry::SetParamNmFloat, handle, name, Driver::Call::Float, v);
    });
}

// A handle travels in the same field as an integer; Driver::Call::Inst is what tells the two
// apart. LuGetParamInst casts the field back.
LUSTATUS LuSetParamInst(LUHANDLE handle, uint32_t id, LUHANDLE value)
{
    return Watched(Entry::SetParamInst, handle, id, [&] {
        Driver::Value v;
        v.i = static_cast<int32_t>(value);
        return Set(Entry::SetParamInst, handle, id, Driver::Call::Inst, v);
    });
}

LUSTATUS LuSetParamNmInst(LUHANDLE handle, const char* name, LUHANDLE value)
{
    return Guarded([&] {
        Driver::Value v;
        v.i = static_cast<int32_t>(value);
        return SetNm(Entry::SetParamNmInst, handle, name, Driver::Call::Inst, v);
    });
}

// Null is passed on as a value, unlike in LuSetParamStr, and nothing here reads what the pointer
// leads to.
LUSTATUS LuSetParamPtr(LUHANDLE handle, uint32_t id, void* value)
{
    return Watched(Entry::SetParamPtr, handle, id, [&] {
        Driver::Value v;
        v.p = value;
        return Set(Entry::SetParamPtr, handle, id, Driver::Call::Ptr, v);
    });
}

LUSTATUS LuSetParamNmPtr(LUHANDLE handle, const char* name, void* value)
{
    return Guarded([&] {
        Driver::Value v;
        v.p = value;
        return SetNm(Entry::SetParamNmPtr, handle, name, Driver::Call::Ptr, v);
    });
}

LUSTATUS LuGetParamInt(LUHANDLE handle, uint32_t id, int32_t* value)
{
    return Watched(Entry::GetParamInt, handle, id, [&] {
        if (LUSTATUS s = Enter(Entry::GetParamInt, handle, id); s != LU_OK)
            return s;
        return GetTyped(handle, id, Driver::Call::Int, value, [](const Driver::Value& v) { return v.i; });
    });
}

LUSTATUS LuGetParamNmInt(LUHANDLE handle, const char* name, int32_t* value)
{
    return Guarded([&] {
        // EnterNm fills this in and also does the counting, so no Enter may be added beside it.
        uint32_t id = 0;
        if (LUSTATUS s = EnterNm(Entry::GetParamNmInt, handle, name, &id); s != LU_OK)
            return s;
        return GetTyped(handle, id, Driver::Call::Int, value, [](const Driver::Value& v) { return v.i; });
    });
}

// `size` is in bytes and includes the terminator; CopyText refuses a text that is too long.
LUSTATUS LuGetParamStr(LUHANDLE handle, uint32_t id, char* buffer, uint32_t size)
{
    return Watched(Entry::GetParamStr, handle, id, [&] {
        if (LUSTATUS s = Enter(Entry::GetParamStr, handle, id); s != LU_OK)
            return s;
        return GetStr(handle, id, buffer, size, false);
    });
}

LUSTATUS LuGetParamNmStr(LUHANDLE handle, const char* name, char* buffer, uint32_t size)
{
    return Guarded([&] {
        uint32_t id = 0;
        if (LUSTATUS s = EnterNm(Entry::GetParamNmStr, handle, name, &id); s != LU_OK)
            return s;
        return GetStr(handle, id, buffer, size, true);
    });
}

LUSTATUS LuGetParamFloat(LUHANDLE handle, uint32_t id, double* value)
{
    return Watched(Entry::GetParamFloat, handle, id, [&] {
        if (LUSTATUS s = Enter(Entry::GetParamFloat, handle, id); s != LU_OK)
            return s;
        return GetTyped(handle, id, Driver::Call::Float, value, [](const Driver::Value& v) { return v.f; });
    });
}

LUSTATUS LuGetParamNmFloat(LUHANDLE handle, const char* name, double* value)
{
    return Guarded([&] {
        uint32_t id = 0;
        if (LUSTATUS s = EnterNm(Entry::GetParamNmFloat, handle, name, &id); s != LU_OK)
            return s;
        return GetTyped(handle, id, Driver::Call::Float, value, [](const Driver::Value& v) { return v.f; });
    });
}

LUSTATUS LuGetParamInst(LUHANDLE handle, uint32_t id, LUHANDLE* value)
{
    return Watched(Entry::GetParamInst, handle, id, [&] {
        if (LUSTATUS s = Enter(Entry::GetParamInst, handle, id); s != LU_OK)
            return s;
        return GetTyped(handle, id, Driver::Call::Inst, value,
            [](const Driver::Value& v) { return static_cast<LUHANDLE>(v.i); });
    });
}

LUSTATUS LuGetParamNmInst(LUHANDLE handle, const char* name, LUHANDLE* value)
{
    return Guarded([&] {
        uint32_t id = 0;
        if (LUSTATUS s = EnterNm(Entry::GetParamNmInst, handle, name, &id); s != LU_OK)
            return s;
        return GetTyped(handle, id, Driver::Call::Inst, value,
            [](const Driver::Value& v) { return static_cast<LUHANDLE>(v.i); });
    });
}

// Hands out the pointer itself; what it points to is not copied here.
LUSTATUS LuGetParamPtr(LUHANDLE handle, uint32_t id, void** value)
{
    return Watched(Entry::GetParamPtr, handle, id, [&] {
        if (LUSTATUS s = Enter(Entry::GetParamPtr, handle, id); s != LU_OK)
            return s;
        return GetTyped(handle, id, Driver::Call::Ptr, value, [](const Driver::Value& v) { return v.p; });
    });
}

LUSTATUS LuGetParamNmPtr(LUHANDLE handle, const char* name, void** value)
{
    return Guarded([&] {
        uint32_t id = 0;
        if (LUSTATUS s = EnterNm(Entry::GetParamNmPtr, handle, name, &id); s != LU_OK)
            return s;
        return GetTyped(handle, id, Driver::Call::Ptr, value, [](const Driver::Value& v) { return v.p; });
    });
}

// Watched like the getters and setters by id, so the call hook hears of it as well.
LUSTATUS LuGetParamInfo(LUHANDLE handle, uint32_t id, ParamInfo* info)
{
    return Watched(Entry::GetParamInfo, handle, id, [&] {
        if (LUSTATUS s = Enter(Entry::GetParamInfo, handle, id); s != LU_OK)
            return s;
        if (info == nullptr)
            return NullArgument("the information record");
        return TheDriver().GetInfo(handle, id, info);
    });
}

LUSTATUS LuEnumerateParameters(LUHANDLE handle, LuEnumerateCallback callback, void* context)
{
    return Guarded([&] {
        if (LUSTATUS s = Enter(Entry::EnumerateParameters, handle); s != LU_OK)
            return s;
        if (callback == nullptr)
            return NullArgument("the callback");
        return TheDriver().Enumerate(handle, callback, context);
    });
}

// The context is handed on untouched together with the callback.
LUSTATUS LuRegisterCallback(LUHANDLE handle, LuSignalCallback callback, void* context)
{
    return Guarded([&] {
        if (LUSTATUS s = Enter(Entry::RegisterCallback, handle); s != LU_OK)
            return s;
        if (callback == nullptr)
            return NullArgument("the callback");
        return TheDriver().RegisterCallback(handle, callback, context);
    });
}

// Still counted and open to scripting, so a test can replace the refusal with another failure. The
// callback is never registered, nor checked for null.
LUSTATUS LuRegisterCallbackEx(LUHANDLE handle, int32_t, LuSignalCallback, void*, uint32_t)
{
    return Guarded([&] {
        if (LUSTATUS s = Enter(Entry::RegisterCallbackEx, handle); s != LU_OK)
            return s;
        return TheDriver().RefuseUnlocked(LU_ERR_NOT_SUPPORTED, "LuRegisterCallbackEx is not supported");
    });
}

// Answers at once without waiting, and leaves the record unwritten.
LUSTATUS LuWaitSignal(LUHANDLE handle, int32_t, uint32_t, LuSignalInfo*)
{
    return Guarded([&] {
        if (LUSTATUS s = Enter(Entry::WaitSignal, handle); s != LU_OK)
            return s;
        return TheDriver().RefuseUnlocked(LU_ERR_NOT_SUPPORTED, "LuWaitSignal is not supported");
    });
}

LUSTATUS LuGetSignalInfo(LUHANDLE handle, int32_t signal, LuSignalInfo* record)
{
    return Guarded([&] {
        // The signal number takes the place of the parameter id, so a test can script a failure
        // for one signal of a handle.
        if (LUSTATUS s = Enter(Entry::GetSignalInfo, handle, static_cast<uint32_t>(signal)); s != LU_OK)
            return s;
        if (record == nullptr)
            return NullArgument("the signal record");
        return TheDriver().GetSignalInfo(handle, signal, record);
    });
}

// ---- Test scripting -------------------------------------------------------------------------

LUSTATUS LuTestFailCall(const char* entryPoint, LUHANDLE handle, uint32_t id, LUSTATUS status, int32_t times)
{
    // The test functions neither count themselves nor ask the script, so using them does not
    // disturb the counts a test reads.
    return Guarded([&] {
        Entry entry;
        if (!lumagrab::FindEntry(entryPoint, &entry))
            return LU_ERR_NOT_FOUND;
        // For a call by name, the id to give is the one the name resolves to, since that is what
        // SetNm and EnterNm ask with. For LuGetSignalInfo it is the signal number.
        return lumagrab::AddFailure(entry, handle, id, status, times);
    });
}

LUSTATUS LuTestRefuseOpen(LUSTATUS status)
{
    return Guarded([&] { return lumagrab::SetOpenRefusal(status); });
}

// An unknown entry name also gives 0, so a misspelt name looks like an entry that was not called.
uint32_t LuTestCallCount(const char* entryPoint)
{
    Entry entry;
    return lumagrab::FindEntry(entryPoint, &entry) ? lumagrab::CallCount(entry) : 0;
}

// The hook is reached through Watched alone: the parameter calls by id and LuGetParamInfo, each
// after its answer is settled.
void LuTestSetCallHook(LuTestCallHook hook, void* context)
{
    lumagrab::SetCallHook(hook, context);
}

// Clears three separate stores: the scripting, the declared parameters and the I/O lines. It calls
// neither Close nor Delete, so ending the driver and its handles remains the test's own step.
void LuTestReset(void)
{
    lumagrab::ResetScripting();
    lumagrab::WithdrawDeclaredParams();
    TheDriver().ClearIoLines();
}

LUSTATUS LuTestDeclareParam(const LuTestParamDecl* declaration)
{
    return Guarded([&] {
        if (declaration == nullptr)
            return NullArgument("the declaration");
        std::string why;
        const LUSTATUS status = lumagrab::DeclareParam(*declaration, why);
        // On a refusal the reason that DeclareParam left in `why` goes to the driver with the
        // status; on success it is not used.
        return status == LU_OK ? LU_OK : TheDriver().RefuseUnlocked(status, why);
    });
}

LUSTATUS LuTestFireSignal(LUHANDLE handle, int32_t signal, uint32_t info)
{
    return Guarded([&] { return TheDriver().FireSignal(handle, signal, info); });
}

LUSTATUS LuTestProduceFrames(LUHANDLE channel, uint32_t count)
{
    return Guarded([&] { return TheDriver().ProduceFrames(channel, count); });
}

LUSTATUS LuTestProduceFrameFrom(LUHANDLE channel, const void* pixels, size_t size)
{
    return Guarded([&] {
        // Null is refused even when the size is 0.
        if (pixels == nullptr)
            return NullArgument("the pixels");
        return TheDriver().ProduceFrameFrom(channel, pixels, size);
    });
}

LUSTATUS LuTestWaitIdle(uint32_t timeoutMs)
{
    return Guarded([&] { return TheDriver().WaitIdle(timeoutMs); });
}

LUSTATUS LuTestPinNoResources(LUHANDLE channel)
{
    return Guarded([&] { return TheDriver().PinNoResources(channel); });
}

LUSTATUS LuTestLoseReadyWrites(LUHANDLE channel, uint32_t count)
{
    return Guarded([&] { return TheDriver().LoseReadyWrites(channel, count); });
}

LUSTATUS LuTestFailAcquisitions(LUHANDLE channel, uint32_t count)
{
    return Guarded([&] { return TheDriver().FailAcquisitions(channel, count); });
}

// Goes around Enter and SetParam, so the change does not count as a call of a setter and is not
// reported to the hook.
LUSTATUS LuTestBoardSetsValue(LUHANDLE handle, uint32_t id, const char* text)
{
    return Guarded([&] {
        if (text == nullptr)
            return NullArgument("the value");
        return TheDriver().BoardSetsValue(handle, id, text);
    });
}

uint32_t LuTestWriteLog(uint32_t first, LuTestWrite* records, uint32_t capacity)
{
    size_t total = 0;
    const std::vector<lumagrab::WriteRecord> log = lumagrab::WriteLog(first, &total);
    // Null records are allowed: nothing is copied and only the total comes back, so a caller can
    // ask for it before it makes room.
    if (records != nullptr) {
        // Stops at whichever ends first: with a capacity of 10 and 3 entries, records 0 to 2 are
        // written and the rest keep their contents.
        for (uint32_t i = 0; i < capacity && i < log.size(); ++i) {
            records[i].handle = log[i].handle;
            records[i].id = log[i].id;
            records[i].status = log[i].status;
            // One byte is kept for the terminator. Unlike CopyText, this cuts a long text, so a
            // value that fills its field may be incomplete.
            const size_t n = std::min(log[i].text.size(), sizeof records[i].value - 1);
            std::memcpy(records[i].value, log[i].text.data(), n);
            records[i].value[n] = '\0';
        }
    }
    // This is the total WriteLog reported, not the number of records copied, so it can exceed the
    // capacity.
    return static_cast<uint32_t>(total);
}

// The stripe level is (29x + 53y + 11 frame) mod 256, and the value is level * 0x0101 + component
// * 0x5555, kept to 16 bits. At x = 1, y = 0, frame 0 the level is 29: grey gives 7453 and red
// 7453 + 21845 = 29298.
uint16_t LuTestPatternValue(uint32_t x, uint32_t y, uint32_t frame, uint32_t component)
{
    return lumagrab::PatternValue(x, y, frame, component);
}

// Only the lowest bits of x and y count, as the cell is 2 by 2: phase 3 gives red at (0, 0) and
// again at (2, 4).
uint32_t LuTestBayerComponent(int32_t phase, uint32_t x, uint32_t y)
{
    return lumagrab::BayerComponent(phase, x, y);
}

// Shifts the 16-bit pattern down to the depth of the format: the grey value 7453 at (1, 0) in
// frame 0 becomes 29 in Y8, 116 in Y10 and 465 in Y12. The phase matters for Bayer codes alone. A
// result of 0 can be a real sample as well as the answer for an unknown code or sample.
uint32_t LuTestExpectedSample(
    int32_t formatCode, int32_t bayerPhase, uint32_t x, uint32_t y, uint32_t frame, uint32_t sample)
{
    return lumagrab::ExpectedSample(formatCode, bayerPhase, x, y, frame, sample);
}

} // extern "C"

// Each count must match the array before it, because both are handed to the driver as they are.
// LuTestReset clears the lines again.
LUSTATUS LuTestSetIoLines(LUHANDLE board, const LuTestIoLine* inputs, uint32_t inputCount,
    const LuTestIoLine* outputs, uint32_t outputCount)
{
    return Guarded([&] { return TheDriver().SetIoLines(board, inputs, inputCount, outputs, outputCount); });
}
