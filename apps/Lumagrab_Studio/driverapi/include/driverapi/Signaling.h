// Signals of driver objects: the delivered record, callbacks and signalling objects.
#pragma once

#include "driverapi/BuildMode.h"
#include "driverapi/Containers.h"
#include "driverapi/Errors.h"
#include "driverapi/LumagrabObject.h"
#include "driverapi/UserDataHook.h"

#include "Lumagrab/Lumagrab.h"

#include <cstdint>
#include <memory>

namespace Corvane::Lumagrab {

class LumagrabObjectWithSignaling;
class Surface;

// One delivered signal, as a callback sees it. It lives on the dispatching
// thread's stack for the duration of one callback.
struct SignalInfo {
#if LUMAGRAB_HAS_USER_DATA
    UserDataHook userData;
#endif
    int32_t signal = 0;
    // The surface wrapper of signals 1 and 2; null for every other signal.
    Surface* surface = nullptr;
};

// Receiver of the signals of one object. Runs on the driver library's thread.
class Callback {
public:
    virtual ~Callback() = default;
    virtual void OnSignal(LumagrabObjectWithSignaling& object, SignalInfo& info) = 0;
};

// Calls a member function of a target object. The target is not owned.
template <typename Target> class MemberCallback : public Callback {
public:
    using Handler = void (Target::*)(LumagrabObjectWithSignaling&, SignalInfo&);

    MemberCallback(Target* target, Handler handler)
        : m_target(target)
        , m_handler(handler)
    {
    }

    void OnSignal(LumagrabObjectWithSignaling& object, SignalInfo& info) override
    {
        (m_target->*m_handler)(object, info);
    }

private:
    Target* m_target;
    Handler m_handler;
};

// A driver object that emits signals (boards and channels). It owns one callback
// per signal number; signal 0's callback receives every signal that has none of
// its own. One registration with the driver serves every signal of the object.
//
// Callbacks are registered on one thread before the signals are enabled and are
// not changed while signals flow; the table has no lock.
class LumagrabObjectWithSignaling : public LumagrabObject {
public:
    LumagrabObjectWithSignaling();
    // Deletes every callback registered on the object.
    ~LumagrabObjectWithSignaling() override;

#if !defined(LUMAGRAB_FILTER_BUILD)
    // Takes the callback; it replaces (and deletes) the one registered for that
    // signal. Raises −9 for a negative signal and −4 for no callback (the
    // callback is deleted then), or the status of LuRegisterCallback (the
    // callback stays registered and the next registration tries again).
    void RegisterCallback(std::unique_ptr<Callback> callback, int32_t signal);

    template <typename Target>
    void RegisterCallback(Target* target, typename MemberCallback<Target>::Handler handler, int32_t signal)
    {
        if (!target || !handler)
            throw Exception(ErrorInvalidCallback, "Invalid callback object or function");
        RegisterCallback(std::make_unique<MemberCallback<Target>>(target, handler), signal);
    }

    // Delivers one record to the callback of its signal. Runs on the driver
    // library's thread; raises when the surface of signal 1 or 2 cannot be found
    // (no callback runs then) and lets a callback's exception through.
    void DispatchSignal(const LuSignalInfo& record);

    // True once the trampoline is registered with the driver.
    bool IsRegistered() const
    {
        return m_registered;
    }
#endif

    // Reads the last record of a signal: its number and, for signals 1 and 2,
    // the surface wrapper. Raises "Get Signal Information Error" on refusal.
    void GetSignalInfo(int32_t signal, SignalInfo& info);

    // The callback registered for exactly this signal, or null.
    Callback* GetCallback(int32_t signal) const
    {
        return m_callbacks->Get(signal);
    }
    int32_t GetCallbackCount() const
    {
        return m_callbacks->GetCount();
    }

protected:
#if !defined(LUMAGRAB_FILTER_BUILD)
    // For a wrapper that goes while its driver object stays (a board, a channel the
    // driver would not delete): the driver has no call to unregister, so its
    // registration is pointed at no object, and later signals reach nobody.
    void DetachFromDriver() noexcept;
#endif

private:
    std::unique_ptr<Internal::AssociativeArray<Callback*>> m_callbacks;
#if !defined(LUMAGRAB_FILTER_BUILD)
    bool m_registered = false; // the filter build registers no callback
#endif
};

namespace Internal {

#if !defined(LUMAGRAB_FILTER_BUILD)
// The one function given to LuRegisterCallback: dispatches a record to the object
// its context points to. Nothing raised during the dispatch reaches the driver
// library: the signal is dropped.
void LUAPI CallbackTrampoline(const LuSignalInfo* record) noexcept;
#endif

} // namespace Internal

} // namespace Corvane::Lumagrab
