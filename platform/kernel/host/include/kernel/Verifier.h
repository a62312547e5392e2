// The layer's checks of what the real kernel would refuse.
//
// A fault prints one line ("KERNEL FAULT <rule>: <detail>") naming the rule, the
// driver and what it concerns (IRP major and code, pool tag, lock), then aborts like
// a bug check. A test that commits faults on purpose installs a FaultRecorder: the
// line is recorded instead, nothing aborts, and the layer refuses the offending
// operation and carries on.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kernel {

struct FaultRecord {
    std::string rule;
    std::string detail;
};

// Rule names the layer reports (tests match on them).
namespace rule {
inline constexpr std::string_view kIrpCompletedTwice = "irp-completed-twice";
inline constexpr std::string_view kIrpNotHandled = "irp-not-handled";
inline constexpr std::string_view kPendingNotMarked = "pending-not-marked";
inline constexpr std::string_view kMarkedNotPending = "marked-not-pending";
inline constexpr std::string_view kInformationTooLarge = "information-too-large";
inline constexpr std::string_view kIrpPendingAtRemove = "irp-pending-at-remove";
inline constexpr std::string_view kLeftAtUnload = "left-at-unload";
inline constexpr std::string_view kPoolLeak = "pool-leak";
inline constexpr std::string_view kPoolDoubleFree = "pool-double-free";
inline constexpr std::string_view kPoolWrongTag = "pool-wrong-tag";
inline constexpr std::string_view kPoolFreedWithLiveObject = "pool-freed-with-live-object";
inline constexpr std::string_view kLookasideMisuse = "lookaside-misuse";
inline constexpr std::string_view kIrqlTooHigh = "irql-too-high";
inline constexpr std::string_view kCallbackChangedState = "callback-changed-state";
inline constexpr std::string_view kSpinLockMisuse = "spin-lock-misuse";
inline constexpr std::string_view kMutexMisuse = "mutex-misuse";
inline constexpr std::string_view kSemaphoreLimit = "semaphore-limit";
inline constexpr std::string_view kInterruptStorm = "interrupt-storm";
inline constexpr std::string_view kDeadlock = "deadlock";
inline constexpr std::string_view kBadArgument = "bad-argument";
inline constexpr std::string_view kAssertionFailed = "assertion-failed"; // a driver's ASSERT, DBG builds
} // namespace rule

// Reports a fault. Returns (so the caller can refuse the operation) only when a
// recorder is installed; otherwise aborts.
void ReportFault(std::string_view rule, std::string_view detail);
bool FaultRecorderInstalled();

// Records faults for its lifetime instead of aborting. One at a time, process-wide.
class FaultRecorder {
public:
    FaultRecorder();
    ~FaultRecorder();
    FaultRecorder(const FaultRecorder&) = delete;
    FaultRecorder& operator=(const FaultRecorder&) = delete;

    std::vector<FaultRecord> Faults() const;
    // How many faults of that rule were recorded.
    size_t Count(std::string_view rule) const;
    bool Saw(std::string_view rule) const { return Count(rule) > 0; }
    void Clear();
};

// The driver the calling thread is running code of (empty outside any driver), for
// fault lines and pool accounting.
std::string CurrentDriverName();

// A gap of the layer: logs one line naming the call; the caller returns
// STATUS_NOT_IMPLEMENTED.
void ReportGap(std::string_view call);

} // namespace kernel
