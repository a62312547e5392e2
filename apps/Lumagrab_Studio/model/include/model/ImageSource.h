// The base of every image source of the studio: state, error text, status texts,
// listeners and the lock that guards what the signal thread changes.
#pragma once

#include "model/Broadcaster.h"

#include <win32/Sync.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

// Bits of a source's kind. The concrete kinds are 3, 5 and 19.
enum SourceKind : int32_t {
    kSourceFrameGrabber = 1,
    kSourceIndustrialCamera = 2,
    kSourceCompositeVideo = 4,
    kSourceShadingCalibration = 16,
};

// Source states:
//   0 live, a filled surface is held          5 started, no surface yet
//   1 open and idle                            6 acquisition failure; the shell recreates
//   2 open after an acquisition failure        7 an operation failed (see the error text)
//   3 acquisition failure, restart pending     8 file size limit reached (texts only)
//   4 channel stayed unready                   9 closed
enum SourceState : int32_t {
    kStateLive = 0,
    kStateIdle = 1,
    kStateFailedOpen = 2,
    kStateRestartPending = 3,
    kStateNoResources = 4,
    kStateStarted = 5,
    kStateRecreate = 6,
    kStateError = 7,
    kStateFileLimit = 8,
    kStateClosed = 9,
};

struct StatusText {
    std::string overlay; // drawn large over the image by the view
    std::string status; // shown in the status bar
};

// Threads: everything runs on the GUI thread except what a frame-grabber source's
// signal handler does on the driver library's thread, under GetLock(). The lock is
// the source's own from construction, so a signal that arrives before any controller
// exists finds it; the controller and the image map use the same one.
class ImageSource {
public:
    explicit ImageSource(int32_t kind);
    // Drops listeners and texts; neither closes the source nor tells anybody.
    virtual ~ImageSource();
    ImageSource(const ImageSource&) = delete;
    ImageSource& operator=(const ImageSource&) = delete;

    virtual int GetWidth() = 0;
    virtual int GetHeight() = 0;
    virtual bool IsActive() = 0;
    // Here: true, nothing done.
    virtual bool Close();
    virtual bool SetActive() = 0;
    virtual bool SetIdle() = 0;

    // The status text (flag set) or overlay text of the current state; empty when the
    // state has none.
    std::string GetStatusText(bool statusBar) const;
    // NotifyAll on the listeners, under the lock, while the notify flag is set.
    void NotifyIfEnabled();
    // Under the lock, so that a signal being handled sees the list whole.
    void AddListener(Listener* listener);
    void RemoveListener(Listener* listener);
    void RemoveAllListeners();

    // Any thread; the signal thread changes the state under the lock.
    int32_t GetState() const { return m_state.load(std::memory_order_relaxed); }
    int32_t GetKind() const { return m_kind; }
    // A copy taken under the lock.
    std::string GetErrorText();
    // Read or change the list directly only under the lock.
    Broadcaster& GetListeners() { return m_listeners; }
    CRITICAL_SECTION* GetLock() { return &m_lock; }

    void SetNotify(bool on) { m_notify = on; }
    bool GetNotify() const { return m_notify.load(); }
    // A word the shell keeps in the source; the model never reads it.
    uintptr_t GetShellWord() const { return m_shellWord; }
    void SetShellWord(uintptr_t word) { m_shellWord = word; }

protected:
    void SetState(int32_t state) { m_state.store(state, std::memory_order_relaxed); }
    // Under the lock, so the signal thread may set it too.
    void SetErrorText(const std::string& text);

private:
    Broadcaster m_listeners;
    std::atomic<int32_t> m_state { kStateClosed };
    int32_t m_kind;
    std::map<int32_t, StatusText> m_statusTexts;
    std::string m_errorText;
    uintptr_t m_shellWord = 0;
    CRITICAL_SECTION m_lock;
    std::atomic<bool> m_notify { true };
};
