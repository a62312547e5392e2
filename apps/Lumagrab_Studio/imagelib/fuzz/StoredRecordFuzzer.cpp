// Feeds outside bytes to the readers of stored records: a run vector, a colour
// vector and a dimensional value of each version, through a C stream over the input.
// Every reader must stop with an error code or a thrown library exception, never
// read or write outside its storage, and never allocate what the input cannot hold.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "imagelib/OrtelanException.h"
#include "imagelib/ZC24Vector.h"
#include "imagelib/ZDimensionalValue.h"
#include "imagelib/ZErrors.h"
#include "imagelib/ZFilePointerSerializer.h"
#include "imagelib/ZThreadContext.h"
#include "imagelib/ZVectorTemplate.h"

namespace {

FILE* OpenInput(const uint8_t* data, size_t size)
{
    // fmemopen refuses an empty buffer; an empty input is one byte that is not there.
    static const uint8_t kNothing = 0;
    return fmemopen(const_cast<uint8_t*>(size > 0 ? data : &kNothing), size > 0 ? size : 1, "rb");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool attached = [] {
        ZProcessEntry(Z_PROCESS_ATTACH);
        ZSetTraceMode(1);
        return true;
    }();
    (void)attached;

    if (FILE* file = OpenInput(data, size)) {
        ZVectorTemplate<ZRun> runs;
        runs.SerializeFile(file, 0);
        ZC24Vector colours;
        colours.SerializeFile(file, 0);
        std::fclose(file);
    }
    for (int32_t version : { 1, 2, 3 }) {
        FILE* file = OpenInput(data, size);
        if (file == nullptr)
            continue;
        ZFilePointerSerializer in(file, false);
        ZDimensionalValue value;
        try {
            value.Serialize(in, version);
            in.PushPosition();
            value.Serialize(in, version);
            in.RestorePosition();
        } catch (const Corvane::Ortelan::Exception&) {
        }
        std::fclose(file);
    }
    ZClearError();
    return 0;
}
