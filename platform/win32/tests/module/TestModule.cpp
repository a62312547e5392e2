// A small module for the loader tests: C exports, as a driver or COM server exports them.
#include <cstdint>

extern "C" {

__attribute__((visibility("default"))) int32_t AddNumbers(int32_t a, int32_t b) { return a + b; }

__attribute__((visibility("default"))) const char* ModuleName() { return "win32 test module"; }

}
