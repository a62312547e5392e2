// The scripted stand-in for the driver library.
#include "FakeDriver.h"

#include "driverapi/Errors.h"

#include <cstring>
#include <stdexcept>

namespace DriverApiTests {

using namespace Corvane::Lumagrab::Internal;

namespace {

// The replaced entry points are plain functions without a context argument, so they reach the fake
// through this pointer. They use it unchecked and may run only while a FakeDriver exists.
FakeDriver* g_current = nullptr;

// Leaves out untouched when the key is missing.
template <typename Map, typename Key>
bool Find(const Map& map, const Key& key, typename Map::mapped_type& out)
{
    auto it = map.find(key);
    if (it == map.end())
        return false;
    out = it->second;
    return true;
}

// A scripted status wins over everything else. Next comes the announced size of ParamInfo, where a
// negative setting means refusal, and last the stored values.
LUSTATUS FakeGetParamInt(LUHANDLE handle, uint32_t id, int32_t* value)
{
    FakeDriver& fake = *g_current;
    int32_t status = 0;
    if (Find(fake.getIntStatus, FakeDriver::Key { handle, id }, status))
        return status;
    if (handle == ConfigurationHandle && id == LU_PARAM_PARAMINFO_SIZE) {
        if (fake.paramInfoSize < 0)
            return LU_ERR_NOT_FOUND;
        *value = fake.paramInfoSize;
        return 0;
    }
    if (Find(fake.intValues, FakeDriver::Key { handle, id }, *value))
        return 0;
    return LU_ERR_NOT_FOUND;
}

// A successful write is logged in order and also becomes the value a later read returns. Any entry
// in setStatus, even one of 0, ends the call before either happens.
LUSTATUS FakeSetParamInt(LUHANDLE handle, uint32_t id, int32_t value)
{
    FakeDriver& fake = *g_current;
    int32_t status = 0;
    if (Find(fake.setStatus, FakeDriver::Key { handle, id }, status))
        return status;
    fake.intWrites.push_back({ handle, id, value });
    fake.intValues[{ handle, id }] = value;
    return 0;
}

LUSTATUS FakeSetParamStr(LUHANDLE handle, uint32_t id, const char*)
{
    int32_t status = 0;
    if (Find(g_current->setStatus, FakeDriver::Key { handle, id }, status))
        return status;
    return 0;
}

// Serves error texts only. The id carries the code as an offset: LU_PARAM_ERROR_TEXT + 7 asks for
// the text of -7.
LUSTATUS FakeGetParamStr(LUHANDLE handle, uint32_t id, char* buffer, uint32_t size)
{
    FakeDriver& fake = *g_current;
    if (handle != ConfigurationHandle || id < LU_PARAM_ERROR_TEXT)
        return LU_ERR_NOT_FOUND;
    int32_t code = -static_cast<int32_t>(id - LU_PARAM_ERROR_TEXT);
    std::string text;
    if (!Find(fake.errorTexts, code, text))
        return LU_ERR_NOT_FOUND;
    // The terminator counts too: "Parameter not available" has 23 characters and needs 24 bytes. A
    // buffer that is too small gets no partial text.
    if (text.size() + 1 > size)
        return LU_ERR_BUFFER_TOO_SMALL;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return 0;
}

LUSTATUS FakeGetParamInfo(LUHANDLE handle, uint32_t id, ParamInfo* info)
{
    FakeDriver& fake = *g_current;
    auto it = fake.names.find({ handle, id });
    if (it == fake.names.end())
        return LU_ERR_NOT_FOUND;
    // Writes the whole structure whatever paramInfoSize announces, so the caller's buffer must
    // hold a full ParamInfo.
    std::memset(info, 0, sizeof *info);
    // Points into the fake's own map, so the name is valid only until that entry changes or the
    // fake goes.
    info->name = it->second.c_str();
    info->identifier = id;
    return 0;
}

// Hands out the scripted handles from front to back, each one once; an empty list acts as a driver
// out of resources.
LUSTATUS FakeCreate(LUHANDLE, LUHANDLE* handle)
{
    FakeDriver& fake = *g_current;
    if (fake.createStatus)
        return fake.createStatus;
    if (fake.createHandles.empty())
        return LU_ERR_NO_RESOURCES;
    *handle = fake.createHandles.front();
    fake.createHandles.erase(fake.createHandles.begin());
    return 0;
}

LUSTATUS FakeDelete(LUHANDLE handle)
{
    // Recorded before the status is returned, so refused deletions are listed as well.
    g_current->deleted.push_back(handle);
    return g_current->deleteStatus;
}

// Counts refused attempts too, but keeps function and context only on success. Registering again
// with a null context overwrites the stored one.
LUSTATUS FakeRegisterCallback(LUHANDLE, LuSignalCallback function, void* context)
{
    FakeDriver& fake = *g_current;
    ++fake.registerCalls;
    if (fake.registerStatus)
        return fake.registerStatus;
    fake.registeredFunction = function;
    fake.registeredContext = context;
    return 0;
}

LUSTATUS FakeSetParamPtr(LUHANDLE handle, uint32_t id, void* value)
{
    FakeDriver& fake = *g_current;
    int32_t status = 0;
    if (Find(fake.setStatus, FakeDriver::Key { handle, id }, status))
        return status;
    fake.pointers[{ handle, id }] = value;
    return 0;
}

// A pointer that was never set reads as null with success, unlike an integer, which reports not
// found.
LUSTATUS FakeGetParamPtr(LUHANDLE handle, uint32_t id, void** value)
{
    FakeDriver& fake = *g_current;
    int32_t status = 0;
    if (Find(fake.getPtrStatus, FakeDriver::Key { handle, id }, status))
        return status;
    auto it = fake.pointers.find({ handle, id });
    *value = it == fake.pointers.end() ? nullptr : it->second;
    return 0;
}

} // namespace

FakeDriver::FakeDriver()
{
    // Throwing here, before anything is changed, leaves the first fake and its entry points in
    // place.
    if (g_current)
        throw std::logic_error("one fake driver at a time");
    // Load the stand-in library that sits next to the program now, so that
    // nothing below runs the loader over the fake (the board collection loads
    // explicitly).
    LoadDriverLibrary();
    // Must happen before the stores below, or the fake functions would be saved as the originals.
    for (int slot = 0; slot < EntryPointCount; ++slot)
        m_saved[slot] = GetSlotAddress(slot);
    g_current = this;
    auto& table = LumagrabEntryPoints;
    table.LuGetParamInt.store(FakeGetParamInt);
    table.LuSetParamInt.store(FakeSetParamInt);
    table.LuSetParamStr.store(FakeSetParamStr);
    table.LuGetParamStr.store(FakeGetParamStr);
    table.LuGetParamInfo.store(FakeGetParamInfo);
    table.LuCreate.store(FakeCreate);
    table.LuDelete.store(FakeDelete);
    table.LuRegisterCallback.store(FakeRegisterCallback);
    table.LuSetParamPtr.store(FakeSetParamPtr);
    table.LuGetParamPtr.store(FakeGetParamPtr);
}

namespace {

// The addresses were saved untyped, so each is cast back to the function type of its slot.
template <typename Function> void Restore(std::atomic<Function>& slot, void* address)
{
    slot.store(reinterpret_cast<Function>(address));
}

} // namespace

// Puts back the ten entries the constructor replaced. The indexes are slot numbers as
// GetSlotAddress counts them; a wrong one would install a different function under that name.
FakeDriver::~FakeDriver()
{
    auto& table = LumagrabEntryPoints;
    Restore(table.LuGetParamInt, m_saved[15]);
    Restore(table.LuSetParamInt, m_saved[7]);
    Restore(table.LuSetParamStr, m_saved[9]);
    Restore(table.LuGetParamStr, m_saved[17]);
    Restore(table.LuGetParamInfo, m_saved[27]);
    Restore(table.LuCreate, m_saved[2]);
    Restore(table.LuDelete, m_saved[4]);
    Restore(table.LuRegisterCallback, m_saved[23]);
    Restore(table.LuSetParamPtr, m_saved[29]);
    Restore(table.LuGetParamPtr, m_saved[30]);
    // Cleared last, once the table no longer leads to functions that use it.
    g_current = nullptr;
}

// Null when no fake is alive.
FakeDriver* FakeDriver::Current()
{
    return g_current;
}

} // namespace DriverApiTests
