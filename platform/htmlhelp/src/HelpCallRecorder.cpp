// The test recorder that stands in for the viewer.
#include <atomic>
#include <memory>

#include "HelpCalls.h"
#include "ViewerWindows.h"

namespace htmlhelp::internal {

namespace {

// Answers help calls in place of a viewer: Recorder::Call logs each call as text and hands out
// windows with pid 0 from the shared window table. HelpCallRecorder keeps no state of its own; its
// methods reach the Recorder through g_recorder, which the constructor sets and the destructor
// clears. The pointer is atomic, while the call list and the refuse flag are guarded by the
// Recorder's lock.
std::atomic<Recorder*> g_recorder { nullptr };

std::string Text(LPCSTR text)
{
    return text ? text : "";
}

// The data of a call as text: the page, keyword, query, text or number it carries.
std::string Describe(UINT command, DWORD_PTR data)
{
    // Covers null pointers before the casts below. A numeric command with data 0 is therefore
    // recorded as "" and not "0".
    if (!data)
        return "";
    switch (command) {
    case HH_DISPLAY_TOPIC:
    case HH_SYNC:
        return Text(reinterpret_cast<LPCSTR>(data));
    case HH_KEYWORD_LOOKUP:
        return Text(reinterpret_cast<const HH_AKLINK*>(data)->pszKeywords);
    case HH_DISPLAY_SEARCH:
        return Text(reinterpret_cast<const HH_FTS_QUERY*>(data)->pszSearchQuery);
    case HH_DISPLAY_TEXT_POPUP: {
        auto* popup = reinterpret_cast<const HH_POPUP*>(data);
        // The text wins over the string id: with a null pszText and idString 12 the record is
        // "12".
        return popup->pszText ? popup->pszText : std::to_string(popup->idString);
    }
    case HH_INITIALIZE:
        return "";
    default:
        return std::to_string(data);
    }
}

} // namespace

Recorder* InstalledRecorder()
{
    return g_recorder.load();
}

void InstallRecorder(Recorder* recorder)
{
    g_recorder.store(recorder);
}

HWND Recorder::Call(HWND owner, LPCSTR file, UINT command, DWORD_PTR data)
{
    bool refused = false;
    {
        // Held only for the log entry and a copy of the flag, so it is not held while NextCookie
        // and the window functions take locks of their own.
        std::lock_guard<std::mutex> hold(lock);
        // Logged before any refusal, so refused calls are recorded too. The data is turned into
        // text now because its pointers belong to the caller.
        calls.push_back(HelpCall { command, Text(file), Describe(command, data), owner });
        refused = refuse;
    }
    switch (command) {
    case HH_INITIALIZE:
        if (data)
            *reinterpret_cast<DWORD_PTR*>(data) = NextCookie();
        return nullptr;
    case HH_CLOSE_ALL:
        for (HWND window : LiveWindows(false))
            CloseWindow(window);
        return nullptr;
    default:
        break;
    }
    if (!IsDisplayCommand(command) || refused || !file || !*file)
        return nullptr;
    std::vector<HWND> live = LiveWindows(false);
    // The first display adds a window and later ones answer the same handle until it is closed.
    return live.empty() ? AddWindow(0) : live.front();
}

} // namespace htmlhelp::internal

namespace htmlhelp {

using internal::InstallRecorder;
using internal::Recorder;

HelpCallRecorder::HelpCallRecorder()
{
    InstallRecorder(new Recorder());
}

HelpCallRecorder::~HelpCallRecorder()
{
    CloseWindows();
    Recorder* recorder = internal::InstalledRecorder();
    // Cleared before the delete, so that a later HtmlHelpA goes to the viewer and not to a freed
    // object.
    InstallRecorder(nullptr);
    delete recorder;
}

std::vector<HelpCall> HelpCallRecorder::Calls() const
{
    Recorder* recorder = internal::InstalledRecorder();
    std::lock_guard<std::mutex> hold(recorder->lock);
    return recorder->calls;
}

void HelpCallRecorder::Clear()
{
    Recorder* recorder = internal::InstalledRecorder();
    std::lock_guard<std::mutex> hold(recorder->lock);
    recorder->calls.clear();
}

void HelpCallRecorder::CloseWindows()
{
    for (HWND window : internal::LiveWindows(false))
        internal::CloseWindow(window);
}

void HelpCallRecorder::RefuseToOpen(bool refuse)
{
    Recorder* recorder = internal::InstalledRecorder();
    std::lock_guard<std::mutex> hold(recorder->lock);
    recorder->refuse = refuse;
}

} // namespace htmlhelp
