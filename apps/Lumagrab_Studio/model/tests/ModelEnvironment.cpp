// What every model test program needs before its first test: the image library's run
// time attached on the main thread, silently, as the studio attaches it at start.
#include "imagelib/ZErrors.h"
#include "imagelib/ZThreadContext.h"

#include <gtest/gtest.h>

namespace {

class ImageLibraryEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ZProcessEntry(Z_PROCESS_ATTACH);
        ZSetTraceMode(1);
        ZInitialize();
    }
    void TearDown() override
    {
        ZTerminate();
        ZProcessEntry(Z_PROCESS_DETACH);
    }
};

const auto* const g_imageLibrary = ::testing::AddGlobalTestEnvironment(new ImageLibraryEnvironment);

} // namespace
