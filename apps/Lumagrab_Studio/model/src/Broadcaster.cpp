// The studio's listener and broadcaster.
#include "model/Broadcaster.h"

#include <algorithm>

// Keeps pointers to listeners without deleting them and calls them in the order they were added;
// the value callback does nothing unless overridden.
void Listener::OnValue(Broadcaster*, int) { }

void Broadcaster::AddListener(Listener* listener)
{
    if (std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end())
        m_listeners.push_back(listener);
}

void Broadcaster::RemoveListener(Listener* listener)
{
    auto found = std::find(m_listeners.begin(), m_listeners.end(), listener);
    if (found != m_listeners.end())
        m_listeners.erase(found);
}

void Broadcaster::RemoveAll()
{
    m_listeners.clear();
}

void Broadcaster::NotifyAll()
{
    // The size is read again on each pass, so a listener added during a callback is called in this
    // same round.
    for (size_t i = 0; i < m_listeners.size(); ++i)
        m_listeners[i]->OnChanged(this);
}

void Broadcaster::Broadcast(int value)
{
    for (size_t i = 0; i < m_listeners.size(); ++i)
        m_listeners[i]->OnValue(this, value);
}
