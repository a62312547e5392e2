// The run-time choice of vector instructions for the pixel loops.
#include "ZSimd.h"

#include <atomic>

namespace {

std::atomic<int> g_SimdCap { static_cast<int>(ZSimdLevel::Avx2) };

ZSimdLevel DetectSimdLevel()
{
#if defined(__x86_64__) || defined(__i386__)
    // GCC and Clang also check that the system saves the wide registers.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        return ZSimdLevel::Avx2;
#endif
    return ZSimdLevel::Baseline;
}

} // namespace

ZSimdLevel ZGetSimdLevel()
{
    static const ZSimdLevel detected = DetectSimdLevel();
    const int cap = g_SimdCap.load(std::memory_order_relaxed);
    return static_cast<int>(detected) < cap ? detected : static_cast<ZSimdLevel>(cap);
}

void ZCapSimdLevel(ZSimdLevel cap)
{
    g_SimdCap.store(static_cast<int>(cap), std::memory_order_relaxed);
}
