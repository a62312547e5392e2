// How many threads the pixel operations may split their rows across.
#pragma once

#include <cstdint>

// At most `threads` threads (the caller's included) run one operation's rows; 0
// gives back the default, one per processor. Operations on small images stay on
// the caller's thread whatever the setting.
void ZSetOperationThreads(int32_t threads);
int32_t ZGetOperationThreads();
