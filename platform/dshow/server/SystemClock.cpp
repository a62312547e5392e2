// The system reference clock: the platform clock in 100 ns units.
#include <atomic>
#include <cstdio>
#include <new>

#include <dshow/Uuids.h>
#include <win32/Clock.h>

#include "Server.h"

namespace {

// Serves as a reference clock that can only be read: time comes from the platform clock and is
// held back from decreasing by a shared atomic maximum. The advise calls are refused, so callers
// have to do their own waiting.
class CSystemClock final : public CUnknown, public IReferenceClock {
public:
    CSystemClock(LPUNKNOWN outer)
        : CUnknown("System clock", outer)
    {
    }
    DECLARE_IUNKNOWN

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IReferenceClock))
            return GetInterface(static_cast<IReferenceClock*>(this), object);
        return CUnknown::NonDelegatingQueryInterface(riid, object);
    }

    // Never runs backwards, whatever the clock underneath does.
    HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* time) override
    {
        if (!time)
            return E_POINTER;
        // Nanoseconds become 100 ns units, rounded down: 1,000,000,050 gives 10,000,000.
        const REFERENCE_TIME now = win32::GetClock().Now() / 100;
        REFERENCE_TIME last = last_.load();
        // Raises the maximum without a lock. With last at 500, a reading of 480 skips the loop and
        // returns 500. A reading of 520 is stored; if another thread stores 530 first, the failed
        // exchange reloads last and 530 is returned.
        while (now > last && !last_.compare_exchange_weak(last, now))
            ;
        *time = std::max(now, last);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE AdviseTime(REFERENCE_TIME, REFERENCE_TIME, HEVENT, DWORD_PTR* cookie) override
    {
        if (cookie)
            *cookie = 0;
        std::fprintf(stderr, "dshow: IReferenceClock::AdviseTime is not offered\n");
        return E_NOTIMPL;
    }

    HRESULT STDMETHODCALLTYPE AdvisePeriodic(
        REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE, DWORD_PTR* cookie) override
    {
        if (cookie)
            *cookie = 0;
        std::fprintf(stderr, "dshow: IReferenceClock::AdvisePeriodic is not offered\n");
        return E_NOTIMPL;
    }

    // Nothing was ever advised.
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD_PTR) override { return S_FALSE; }

private:
    std::atomic<REFERENCE_TIME> last_ { 0 };
};

} // namespace

CUnknown* CreateSystemClock(LPUNKNOWN outer, HRESULT*)
{
    return new (std::nothrow) CSystemClock(outer);
}
