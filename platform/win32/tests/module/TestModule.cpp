// A small module for the loader tests: C exports, as a driver or COM server exports them,
// and a DllMain that tells the test what the loader told it.
#include <cstdint>
#include <cstdlib>

namespace {

int g_attaches = 0;
void* g_instance = nullptr;
int* g_detachWitness = nullptr;

} // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t AddNumbers(int32_t a, int32_t b)
{
    return a + b;
}

__attribute__((visibility("default"))) int32_t AttachCount()
{
    return g_attaches;
}

__attribute__((visibility("default"))) void* AttachedInstance()
{
    return g_instance;
}

// The test's own counter, bumped when the module is told it goes away.
__attribute__((visibility("default"))) void SetDetachWitness(int* witness)
{
    g_detachWitness = witness;
}

__attribute__((visibility("default"))) int32_t DllMain(void* instance, uint32_t reason, void*)
{
    if (reason == 1 /* process attach */) {
        if (std::getenv("WIN32_TEST_MODULE_REFUSE_ATTACH"))
            return 0;
        ++g_attaches;
        g_instance = instance;
    } else if (reason == 0 /* process detach */ && g_detachWitness) {
        ++*g_detachWitness;
    }
    return 1;
}
}
