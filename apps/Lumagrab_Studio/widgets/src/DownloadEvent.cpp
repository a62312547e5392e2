// The download status event.
#include "widgets/DownloadEvent.h"

// Carries a download status through wxWidgets event handling; Clone copies the whole event, status
// included, because queued events are delivered as clones.
wxDEFINE_EVENT(DownloadEventType, DownloadEvent);
wxIMPLEMENT_DYNAMIC_CLASS(DownloadEvent, wxEvent);

DownloadEvent::DownloadEvent()
    : wxEvent(0, DownloadEventType)
{
}

DownloadEvent::DownloadEvent(const DownloadStatus& status)
    : wxEvent(0, DownloadEventType)
    , m_status(status)
{
}

DownloadEvent::~DownloadEvent() = default;

wxEvent* DownloadEvent::Clone() const
{
    return new DownloadEvent(*this);
}
