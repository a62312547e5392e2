// The interface of the one-second ticker's clients.
#pragma once

class TickerClient {
public:
    virtual ~TickerClient() = default;
    // Runs on the GUI thread when the tick count is a multiple of the client's period;
    // must not let an exception escape.
    virtual void OnTick() = 0;
};
