// The list of live thread contexts.
#pragma once

#include <cstdint>

struct ZThreadContext;

// The list of live thread contexts. Made on first use (process attach), deleted by
// ZTerminate or process detach; a context is entered when it is made and taken out
// when it is freed. Every operation is safe from any thread.
class ZContextRegistry {
public:
    static void Enter(ZThreadContext* context);
    // Takes out the first entry equal to the context; one that is not there is ignored.
    static void Remove(ZThreadContext* context);
    static void Delete();

    static bool Exists();
    static bool Contains(const ZThreadContext* context);
    static int32_t GetCount();
};
