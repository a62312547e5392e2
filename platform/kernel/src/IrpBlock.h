// The block every IRP lives in: a header in front of the IRP that decides, one
// atomic word at a time, who completes, finishes and frees it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "IoManager.h"

namespace kernel::detail {

inline constexpr uint32_t kIrpMagic = 0x49525021; // "!PRI"
inline constexpr uint32_t kIrpFreed = 0x46524545;

struct IrpBlock;

// Lives just before every IRP.
struct IrpHeader {
    uint32_t magic = kIrpMagic;
    IrpKind kind = IrpKind::Allocated;
    CCHAR stackCapacity = 0;
    // Who completes, finishes and frees an IRP is decided in one word, each step one
    // atomic operation: the bits below, the dispatch routines running with the IRP
    // and the IoCompleteRequest calls that reached it.
    std::atomic<uint64_t> state { 0 };
    std::atomic<bool> passedPending { false }; // the last lower driver called returned STATUS_PENDING
    PDEVICE_OBJECT target = nullptr;
    IrpFinisher finisher = nullptr;
    void* finisherContext = nullptr;
    // A built request's buffer: the driver's Information may not pass its length.
    bool boundsInformation = false;
    ULONG bufferLength = 0;
};

inline constexpr uint64_t kCompleted = 1; // completed, and no completion routine has it back
inline constexpr uint64_t kFinishDeferred = 2; // final completion waits for dispatch routines to return
inline constexpr uint64_t kFreeDeferred = 4; // IoFreeIrp waits for dispatch routines to return
inline constexpr unsigned kActiveShift = 8;
inline constexpr uint64_t kActiveOne = uint64_t(1) << kActiveShift;
inline constexpr uint64_t kActiveMask = uint64_t(0xFFFF) << kActiveShift;
inline constexpr unsigned kCompletionShift = 32;
inline constexpr uint64_t kCompletionOne = uint64_t(1) << kCompletionShift;

// The header sits in front of the IRP at a fixed distance, so the IRP's address
// finds it.
inline constexpr size_t kHeaderSpace = (sizeof(IrpHeader) + 63) & ~static_cast<size_t>(63);

struct IrpBlock {
    IrpHeader header;
    IRP& Irp() { return *reinterpret_cast<IRP*>(reinterpret_cast<char*>(this) + kHeaderSpace); }
};

inline IrpBlock* BlockOf(PIRP irp)
{
    return reinterpret_cast<IrpBlock*>(reinterpret_cast<char*>(irp) - kHeaderSpace);
}

// Hands a block back; the caller owns it and no dispatch routine runs with it.
void Recycle(IrpBlock* block);

} // namespace kernel::detail
