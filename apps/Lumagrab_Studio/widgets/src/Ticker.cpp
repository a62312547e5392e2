// The one-second ticker singleton.
#include "widgets/Ticker.h"

namespace {
Ticker* g_ticker = nullptr;
}

Ticker::Ticker()
{
    Start(1000, wxTIMER_CONTINUOUS);
}

Ticker::~Ticker()
{
    Stop();
}

Ticker* Ticker::GetInstance()
{
    // The first call creates the ticker, and its constructor starts the timer, so ticks run from
    // that moment on.
    if (!g_ticker)
        g_ticker = new Ticker();
    return g_ticker;
}

void Ticker::DestroyInstance()
{
    delete g_ticker;
    // Cleared so that a later GetInstance builds a new ticker instead of returning the deleted
    // one.
    g_ticker = nullptr;
}

int32_t Ticker::AddClient(TickerClient* client, int32_t period)
{
    return m_clients.Add(client, period);
}

int32_t Ticker::RemoveClient(TickerClient* client)
{
    return m_clients.Remove(client);
}

void Ticker::Notify()
{
    RunTick(m_clients, m_counter, m_limit);
}
