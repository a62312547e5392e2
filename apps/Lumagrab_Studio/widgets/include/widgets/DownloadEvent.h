// The toolkit event that carries a download status to the GUI thread.
#pragma once

#include <wx/event.h>

#include "tools/DownloadStatus.h"

class DownloadEvent : public wxEvent {
    wxDECLARE_DYNAMIC_CLASS(DownloadEvent);

public:
    DownloadEvent();
    explicit DownloadEvent(const DownloadStatus& status);
    DownloadEvent(const DownloadEvent& other) = default;
    ~DownloadEvent() override;

    wxEvent* Clone() const override;
    const DownloadStatus& GetStatus() const { return m_status; }

private:
    DownloadStatus m_status;
};

// The one download event type of the process; identifier 0.
wxDECLARE_EVENT(DownloadEventType, DownloadEvent);
