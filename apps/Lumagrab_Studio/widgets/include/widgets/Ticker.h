// The studio's one shared one-second clock for periodic refreshes of the user interface.
#pragma once

#include <cstdint>

#include <wx/timer.h>

#include "widgets/TickerClientList.h"

// A toolkit timer firing every 1000 ms on the GUI thread; every operation is for the GUI
// thread only.
class Ticker : public wxTimer {
public:
    static Ticker* GetInstance();
    static void DestroyInstance();

    ~Ticker() override;

    // See TickerClientList::Add and Remove.
    int32_t AddClient(TickerClient* client, int32_t period);
    int32_t RemoveClient(TickerClient* client);

    void Notify() override;

    uint32_t GetCounter() const { return m_counter; }
    int32_t GetClientCount() const { return m_clients.Count(); }

private:
    Ticker();

    uint32_t m_counter = 0;
    uint32_t m_limit = 600;
    TickerClientList m_clients;
};
