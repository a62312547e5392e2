// The frame-grabber source: one acquisition channel on one board connector, its
// signal road, and the surface of the latest filled image.
#pragma once

#include "model/ImageFormat.h"
#include "model/ImageSource.h"
#include "model/LumagrabObjectRef.h"
#include "model/Parameter.h"

#include "driverapi/Signaling.h"

#include <win32/Types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class SourceDescription;

namespace Corvane::Lumagrab {
class Channel;
class Surface;
} // namespace Corvane::Lumagrab

// Threads. The driver library calls OnSignal on its own thread; OnSignal holds the
// source's lock (GetLock()) while it gives the previous surface back, holds the new
// one and tells the listeners, and never lets anything escape. Everything else runs
// on the GUI thread: it takes the same lock whenever it touches the held surface, and
// never waits for the end event or deletes the channel while holding it.
//
// Operations never raise: a failure keeps an error text beginning "Error: " and
// enters state 7, or answers false. Close before deleting a source that was opened,
// so that no signal reaches a source being destroyed.
class IFGSource : public ImageSource {
public:
    explicit IFGSource(int32_t kind);
    // Releases the channel (deleting it) and the end event; does not close first.
    ~IFGSource() override;

    int GetWidth() override;
    int GetHeight() override;
    bool IsActive() override;
    // Stops, waits at most 1000 ms for the end of activity, gives the surface back and
    // deletes the channel. Always ends in state 9 and answers true.
    bool Close() override;
    // True at once when active or in state 3; otherwise starts.
    bool SetActive() override;
    // Stops when active or in state 3; always answers false.
    bool SetIdle() override;

    // Creates the channel from the description and readies it; false with an error
    // text and state 7 on failure (the channel, if made, stays until Close).
    virtual bool Open(SourceDescription& description);

    // Clears the colour format and the held surface (without giving it back), state 9.
    void Reset();

    // The handler the channel calls for the signals 1, 7, 10, 11 and 12.
    void OnSignal(
        Corvane::Lumagrab::LumagrabObjectWithSignaling& object, Corvane::Lumagrab::SignalInfo& info);

    // The channel answers the id (only "unknown" and "unavailable" count as absent);
    // false in state 9.
    bool HasParam(uint32_t id);
    // Frames per second; 0.0 on error.
    double GetFrameRate();
    // The held surface's time stamp in local time, "YYYYMMDD-hhmmss" (file-name form)
    // or "hh:mm:ss.mmm"; empty unless live with a surface, and on error.
    std::string GetSurfaceTimeText(bool fileNameForm);
    bool CanGenerateTrigger();
    void GenerateTrigger();
    bool IsWhiteBalanceRunning();
    bool IsWhiteBalanceOk();
    // "<camera file name> on <board identifier>[ (<connector>)]"; empty on error.
    std::string DescribeSource(bool withConnector);
    // Reads the channel's image description; a new colour format gives the held
    // surface back first (under the lock).
    ImageFormat GetImageFormat();
    // 2 to the power of the output width of "SHC" or "LUT" data; 256 otherwise or on
    // error.
    int GetOutDataWidth(const std::string& kind);

    // Every parameter of the channel the parameter enumeration lists, cached here.
    const std::vector<Parameter>& GetParameters();

    const std::string& GetName() const { return m_name; }
    const std::string& GetBoardIdentifier() const { return m_boardIdentifier; }
    LumagrabObjectRef& GetChannelRef() { return m_channel; }
    // The held surface; read and change it only under GetLock().
    LumagrabObjectRef& GetSurfaceRef() { return m_surface; }
    HANDLE GetEndEvent() const { return m_endEvent; }
    bool IsStopped() const { return m_stopped.load(); }

protected:
    // Signal handlers, under the lock on the driver library's thread.
    virtual void OnSurfaceFilled(Corvane::Lumagrab::SignalInfo& info);
    virtual void OnAcquisitionFailure(Corvane::Lumagrab::SignalInfo& info);
    virtual void OnEndOfActivity(Corvane::Lumagrab::SignalInfo& info);

    // Steps of Open that the concrete sources supply.
    virtual bool ConfigureCamera(SourceDescription& description) = 0;
    virtual bool FinishOpen() = 0;
    virtual bool SetColorFormat(const std::string& name);

    virtual bool Start();
    virtual bool Stop();
    // Runs at every start, before the channel becomes active.
    virtual void PrepareStart();

    // Registers OnSignal for 1, 7, 12, 11 and 10 and enables them; raises on failure.
    void RegisterSignals();
    // Gives the held surface back, then holds this one (state 5). Errors swallowed.
    void TakeSurface(Corvane::Lumagrab::Surface* surface);
    // Gives the held surface back (state 1); the reference is emptied in every case.
    void FreeSurface();
    // Stops, waits for the end of activity when it was active, drops the listeners.
    void Shutdown();
    // Waits for the end event on the GUI thread; true when it came.
    bool WaitForEnd(DWORD milliseconds);

    // "Error: Cannot create source :\n", "\n\n", the error's text; state 7.
    void FailCreate(const Corvane::Exception& error);
    // Writes of the open steps: a driver error gives FailCreate and false.
    bool WriteOrFail(uint32_t id, int32_t value);
    bool WriteOrFail(uint32_t id, const std::string& value);
    // A new surface (owned by the reference) over zeroed pages of `planes` planes of
    // planeBytes bytes each; the pages, or null with the error text "Error: profile
    // surface creation failed." and the error's.
    void* MakePageSurface(LumagrabObjectRef& surface, uint32_t planes, size_t planeBytes);
    Corvane::Lumagrab::Channel* GetChannel() const;

    void ClearStopped() { m_stopped = false; }

private:
    HANDLE m_endEvent = nullptr;
    std::atomic<bool> m_stopped { false };
    std::atomic<bool> m_triggerWait { false };
    bool m_reopen = false;
    std::string m_colorFormat;
    LumagrabObjectRef m_channel;
    LumagrabObjectRef m_surface;
    std::string m_boardIdentifier;
    std::string m_name;
    std::vector<Parameter> m_parameters;
};
