// The second-generation board as the channel engine sees it: its registers, starts,
// counters, signal queues and DMA-program table, with the engine it embeds.
#pragma once

#include <framework/ChannelEngine.h>

namespace fx2g {

class CFx2gBoardDevice;

class CChannelBoard : public fw::CPoolObject, public fw::IChannelBoard {
public:
    explicit CChannelBoard(CFx2gBoardDevice& board);
    ~CChannelBoard() override;

    fw::CChannelEngine& Engine() { return engine_; }

    fw::CDmaProgram* ReferenceProgram(LONG index) override;
    NTSTATUS StartProgram(ULONG channel, ULONG eventMask, fw::CDmaProgram* program, bool wait) override;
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

    CFx2gBoardDevice& board_;
    fw::CChannelEngine engine_;
};

} // namespace fx2g
