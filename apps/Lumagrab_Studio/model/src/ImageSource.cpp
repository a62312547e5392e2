// The image source base.
#include "model/ImageSource.h"

#include "model/CriticalSectionGuard.h"

// Keeps what image sources have in common: the last error text, a listener list and a table of
// texts for failure states. The constructor fills the table, and GetStatusText looks up the row of
// the current GetState(). The error text and the listeners are read and changed under m_lock,
// which lives from constructor to destructor.
ImageSource::ImageSource(int32_t kind)
    : m_kind(kind)
{
    InitializeCriticalSection(&m_lock);
    m_statusTexts[kStateFailedOpen] = { "NO SIGNAL", "ACQUISITION FAILURE" };
    m_statusTexts[kStateRestartPending] = { "NO SIGNAL", "ACQUISITION FAILURE" };
    m_statusTexts[kStateNoResources] = { "Grabber resources unavailable", "" };
    m_statusTexts[kStateFileLimit] = { "", "File size limit reached" };
}

ImageSource::~ImageSource()
{
    DeleteCriticalSection(&m_lock);
}

bool ImageSource::Close()
{
    return true;
}

std::string ImageSource::GetErrorText()
{
    CriticalSectionGuard guard(&m_lock);
    return m_errorText;
}

void ImageSource::SetErrorText(const std::string& text)
{
    CriticalSectionGuard guard(&m_lock);
    m_errorText = text;
}

std::string ImageSource::GetStatusText(bool statusBar) const
{
    // A state without a row gives an empty string, and a row may leave one of its two texts blank,
    // so callers must take empty as nothing to show.
    auto found = m_statusTexts.find(GetState());
    if (found == m_statusTexts.end())
        return {};
    return statusBar ? found->second.status : found->second.overlay;
}

void ImageSource::NotifyIfEnabled()
{
    CriticalSectionGuard guard(&m_lock);
    if (m_notify)
        m_listeners.NotifyAll();
}

void ImageSource::AddListener(Listener* listener)
{
    CriticalSectionGuard guard(&m_lock);
    m_listeners.AddListener(listener);
}

void ImageSource::RemoveListener(Listener* listener)
{
    CriticalSectionGuard guard(&m_lock);
    m_listeners.RemoveListener(listener);
}

void ImageSource::RemoveAllListeners()
{
    CriticalSectionGuard guard(&m_lock);
    m_listeners.RemoveAll();
}
