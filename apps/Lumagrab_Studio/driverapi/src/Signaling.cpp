// Callback registration and the dispatch of signals to callbacks.
#include "driverapi/Signaling.h"

#include "driverapi/Errors.h"

#include "DriverCall.h"

namespace Corvane::Lumagrab {

using namespace Internal;

namespace {

bool CarriesSurface(int32_t signal)
{
    return signal == LU_SIGNAL_SURFACE_FILLED || signal == LU_SIGNAL_SURFACE_RELEASED;
}

} // namespace

LumagrabObjectWithSignaling::LumagrabObjectWithSignaling()
    : m_callbacks(std::make_unique<AssociativeArray<Callback*>>())
{
}

LumagrabObjectWithSignaling::~LumagrabObjectWithSignaling()
{
    m_callbacks->DeleteAll();
}

#if !defined(LUMAGRAB_FILTER_BUILD)

void LumagrabObjectWithSignaling::RegisterCallback(std::unique_ptr<Callback> callback, int32_t signal)
{
    if (signal < 0)
        ThrowError(ErrorInvalidSignal, OperationRegisterCallback, nullptr, nullptr);
    if (!callback)
        throw Exception(ErrorInvalidCallback, "Invalid callback object or function");

    delete m_callbacks->Get(signal);
    m_callbacks->Set(signal, callback.release());

    if (!m_registered) {
        if (int32_t status = LU(LuRegisterCallback)(m_handle, CallbackTrampoline, this))
            ThrowError(status, OperationRegisterCallback, nullptr, nullptr);
        m_registered = true;
    }
}

void LumagrabObjectWithSignaling::DetachFromDriver() noexcept
{
    // The trampoline drops records without context. A library that is not loaded
    // (any more) calls nobody: it is not loaded again just for this.
    if (!m_registered || !IsDriverLibraryLoaded())
        return;
    if (LU(LuRegisterCallback)(m_handle, CallbackTrampoline, nullptr) == 0)
        m_registered = false;
}

void LumagrabObjectWithSignaling::DispatchSignal(const LuSignalInfo& record)
{
    SignalInfo info;
    info.signal = record.signal;
    if (CarriesSurface(record.signal))
        info.surface = GetSurfaceByHandle(record.info);
    if (record.signal > 0) {
        Callback* callback = m_callbacks->Get(record.signal);
        if (!callback)
            callback = m_callbacks->Get(0);
        if (callback)
            callback->OnSignal(*this, info);
    }
    // The info's user-data hook runs as it goes out of scope.
}

namespace Internal {

void LUAPI CallbackTrampoline(const LuSignalInfo* record) noexcept
{
    if (!record || !record->context)
        return;
    try {
        static_cast<LumagrabObjectWithSignaling*>(record->context)->DispatchSignal(*record);
    } catch (...) {
        // The driver library is a C interface: a failed dispatch drops the signal.
    }
}

} // namespace Internal

#endif

void LumagrabObjectWithSignaling::GetSignalInfo(int32_t signal, SignalInfo& info)
{
    LuSignalInfo record {};
    if (int32_t status = LU(LuGetSignalInfo)(m_handle, signal, &record))
        ThrowError(status, OperationGetSignalInfo, nullptr, nullptr);
    info.signal = record.signal;
    info.surface = CarriesSurface(record.signal) ? GetSurfaceByHandle(record.info) : nullptr;
}

} // namespace Corvane::Lumagrab
