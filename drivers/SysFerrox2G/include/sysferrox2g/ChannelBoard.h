// The second-generation board as the channel engine sees it: its registers, starts,
// counters and signal queues, with the engine and the DMA-program table it embeds.
#pragma once

#include <framework/ChannelEngine.h>
#include <framework/ObjectTable.h>

namespace fx2g {

class CBoardDevice;

class CChannelBoard : public CPoolObject, public IChannelBoard {
public:
    explicit CChannelBoard(CBoardDevice& board);
    ~CChannelBoard() override;

    CChannelEngine& Engine() { return engine_; }
    // The board's DMA programs by index: the lists of 0xC03 name them.
    CSlotTable<4096>& Programs() { return programs_; }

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
    // Before the engine: the engine's lists hold programs of this table by reference.
    CSlotTable<4096> programs_;
    CChannelEngine engine_;
};

} // namespace fx2g
