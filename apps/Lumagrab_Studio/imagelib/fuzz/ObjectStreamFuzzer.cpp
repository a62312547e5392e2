// Feeds outside bytes to the object-stream reader and the raw-record readers: the
// factory and ReadObject (whose result is written back out), the aligned and padded
// image records of three pixel types, and a region's placement record. Every reader
// must stop with an error code, never touch memory outside its own, and never
// allocate what the input cannot hold.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "imagelib/OrtelanException.h"
#include "imagelib/ZErrors.h"
#include "imagelib/ZFilePointerSerializer.h"
#include "imagelib/ZImage.h"
#include "imagelib/ZObjectStream.h"
#include "imagelib/ZThreadContext.h"

namespace {

FILE* OpenInput(const uint8_t* data, size_t size)
{
    // fmemopen refuses an empty buffer; an empty input is one byte that is not there.
    static const uint8_t kNothing = 0;
    return fmemopen(const_cast<uint8_t*>(size > 0 ? data : &kNothing), size > 0 ? size : 1, "rb");
}

void ReadObjects(FILE* file)
{
    ZFilePointerSerializer in(file, false);
    std::unique_ptr<ZGenericROI> object;
    try {
        object.reset(ZCreateObjectFromStream(in));
    } catch (const Corvane::Ortelan::Exception&) {
        return;
    }
    if (object == nullptr)
        return;
    object->ReadObject(in);
    // Whatever was read must write out again.
    if (FILE* out = std::tmpfile()) {
        ZFilePointerSerializer serializer(out, true);
        object->WriteObject(serializer);
        std::fclose(out);
    }
}

template <typename Pixel> void ReadRawRecords(const uint8_t* data, size_t size)
{
    const uint32_t alignment = size > 0 ? data[0] % 40 : 4;
    if (FILE* file = OpenInput(data, size)) {
        ZImage<Pixel> image;
        image.SerializeRawFile(file, 0, alignment);
        std::fclose(file);
    }
    if (FILE* file = OpenInput(data, size)) {
        ZImage<Pixel> image;
        image.SerializeRawPaddedFile(file, 0);
        std::fclose(file);
    }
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
        ReadObjects(file);
        std::fclose(file);
    }
    ReadRawRecords<ZBW1>(data, size);
    ReadRawRecords<ZBW8>(data, size);
    ReadRawRecords<ZC24>(data, size);
    if (FILE* file = OpenInput(data, size)) {
        ZImageBW8 parent;
        parent.SetSize(16, 16);
        ZROIBW8 region;
        region.Attach(&parent);
        region.SerializeRawFile(file, 0, 1);
        std::fclose(file);
    }
    ZClearError();
    return 0;
}
