// Which optional vector instructions the pixel loops may use at run time.
#pragma once

// The library is built for baseline x86-64 (SSE2); loops written for wider units
// are compiled for them alone and taken only when the processor (and the system)
// has them. A test caps the level to reach the baseline loops on any processor.
enum class ZSimdLevel { Baseline, Avx2 };

// The processor's level, never above the cap.
ZSimdLevel ZGetSimdLevel();

// Caps the level for the whole process (tests only; ZSimdLevel::Avx2 lifts the cap).
void ZCapSimdLevel(ZSimdLevel cap);
