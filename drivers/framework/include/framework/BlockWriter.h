// A board's block writer (words written to one data register of the board register
// window, then a done bit polled) and the two register requests that reach it, the
// windows and the local bus by address: 0x80C (read one register or local-bus word)
// and 0xC00 (a local-bus list or a block for the writer). Where the registers sit and
// how addresses route is the family's.
#pragma once

#include <framework/BoardDevice.h>
#include <framework/Deferred.h>
#include <framework/LocalBusMailbox.h>
#include <framework/PciResources.h>

namespace fw {

struct BlockWriterRegisters {
    static constexpr ULONG kStatusRegister = 0xFFFFFFFF;
    ULONG data; // byte offsets in the board register window
    ULONG status;
    ULONG done; // the status bit set once the board took every word
    ULONG polls; // status reads before the writer is given up on
    // The register read once after the words, under the interrupt lock (the status
    // register unless the board names another).
    ULONG afterWrite = kStatusRegister;
    // Between two status reads: this many microseconds stalled, or 1 ms slept for 0.
    ULONG pollMicroseconds = 0;
    // The most bytes the board's writer holds; a longer block is refused before
    // anything is written (0: no limit).
    ULONG depthBytes = 0;
};

class CBlockWriter : public CPoolObject {
public:
    CBlockWriter(const BlockWriterRegisters& registers, const BoardWindow* window, PKINTERRUPT interrupt);
    // The words go under the interrupt's synchronisation. STATUS_SUCCESS when the
    // writer reported done in time; STATUS_UNSUCCESSFUL for a length of 0 or not a
    // multiple of 4, or no done; STATUS_INVALID_PARAMETER for a block longer than the
    // writer's depth (nothing written). PASSIVE_LEVEL.
    NTSTATUS Write(const ULONG* data, ULONG length);

private:
    const BlockWriterRegisters registers_;
    const BoardWindow* window_;
    PKINTERRUPT interrupt_;
    KSEMAPHORE lock_;
};

// How 0x80C and 0xC00 read the address in their first word.
struct RegisterRoutes {
    ULONG boardWindowLimit; // below it: a register of window 1
    ULONG bridgeFirst; // bridgeFirst..bridgeLast: a register of window 0 (low 24 bits)
    ULONG bridgeLast;
    ULONG localBusFirst; // localBusFirst..localBusLast: a local-bus word, the address
    ULONG localBusLast; // shifted left by localBusShift
    ULONG localBusShift;
    ULONG localBusListFirst; // 0xC00: the words after the first are local-bus reads
    ULONG localBusListLast;
    ULONG blockWriterList; // 0xC00: the words after the first go to the block writer
    // A board with a second local-bus target (RegisterTargets::localBus0): 0x80C reads
    // its words at localBus0First..localBus0Last (shifted as the first's), and a list
    // whose first word has listTargetBit clear goes to it. Zero: no second target.
    ULONG localBus0First = 0;
    ULONG localBus0Last = 0;
    ULONG listTargetBit = 0;
};

// What the requests reach on the board: its windows, its local bus (null: none) and
// its block writer (null: not made).
struct RegisterTargets {
    const BoardWindows* windows;
    CLocalBus* localBus;
    CBlockWriter* blockWriter;
    CLocalBus* localBus0 = nullptr; // the second target, where the routes name one
};

// 0x80C, under the device lock: the value in the first 4 bytes of the output.
NTSTATUS ReadRoutedRegister(const RegisterRoutes& routes, const RegisterTargets& targets, CBoardDevice* board,
    const void* in, PVOID out);
// 0xC00: STATUS_UNSUCCESSFUL for an address of neither list; a local-bus list stops
// at the first word the controller did not answer.
NTSTATUS WriteRoutedRegisterList(
    const RegisterRoutes& routes, const RegisterTargets& targets, const void* in, ULONG inLength);

} // namespace fw
