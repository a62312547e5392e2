// The second-generation board as the channel engine sees it: its registers, starts,
// counters, signal queues and DMA-program table, with the engine it embeds.
#pragma once

#include <framework/ChannelEngine.h>

namespace fx2g {

class CBoardDevice;

class CChannelBoard : public CPoolObject, public IChannelBoard {
public:
    explicit CChannelBoard(CBoardDevice& board);
    ~CChannelBoard() override;

    CChannelEngine& Engine() { return engine_; }

    CDmaProgram* ReferenceProgram(LONG index) override;
    NTSTATUS StartProgram(ULONG channel, ULONG eventMask, CDmaProgram* program, bool wait) override;
    void StopChannel(ULONG channel) override;
    void ConnectSource(ULONG source, bool connect) override;
    ULONG ReadChannelStatus(ULONG channel) override;
    ULONG ReadChannelCounter(ULONG channel) override;
    void OnFrameEnd(ULONG channel, ULONG* statistics) override;
    void PostSignal(ULONG queue, ULONG signal, ULONG value, ULONG extra) override;
    bool Gone() override;

private:
    // Whether register writes reach a started board that is still there.
    bool Writable();

    CBoardDevice& board_;
    CChannelEngine engine_;
};

} // namespace fx2g
