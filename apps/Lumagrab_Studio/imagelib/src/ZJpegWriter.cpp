// The JPEG writer: libjpeg's compressor with a destination manager over the output layer.
#include <csetjmp>
#include <cstdio>

#include <jerror.h>
#include <jpeglib.h>

#include "ZImageWriters.h"
#include "imagelib/ZErrors.h"
#include "imagelib/ZFileOutput.h"

namespace {

constexpr size_t kBufferBytes = 4096;

// libjpeg's error manager with the place its error exit jumps back to.
struct JpegErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

// The destination: a buffer from the compressor's image pool, emptied into the file.
struct JpegDestination {
    jpeg_destination_mgr pub;
    FILE* file;
    JOCTET* buffer;
};

void JpegErrorExit(j_common_ptr cinfo)
{
    (*cinfo->err->output_message)(cinfo);
    jpeg_destroy(cinfo);
    std::longjmp(reinterpret_cast<JpegErrorManager*>(cinfo->err)->jump, 1);
}

JpegDestination* DestinationOf(j_compress_ptr cinfo)
{
    return reinterpret_cast<JpegDestination*>(cinfo->dest);
}

void InitDestination(j_compress_ptr cinfo)
{
    JpegDestination* dest = DestinationOf(cinfo);
    dest->buffer = static_cast<JOCTET*>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, kBufferBytes));
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = kBufferBytes;
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo)
{
    JpegDestination* dest = DestinationOf(cinfo);
    if (ZFileWrite(dest->buffer, 1, kBufferBytes, dest->file) != kBufferBytes)
        ERREXIT(cinfo, JERR_FILE_WRITE);
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = kBufferBytes;
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo)
{
    JpegDestination* dest = DestinationOf(cinfo);
    const size_t count = kBufferBytes - dest->pub.free_in_buffer;
    if (count > 0 && ZFileWrite(dest->buffer, 1, count, dest->file) != count)
        ERREXIT(cinfo, JERR_FILE_WRITE);
    ZFileFlush(dest->file);
    if (ZFileError(dest->file) != 0)
        ERREXIT(cinfo, JERR_FILE_WRITE);
}

void JpegSetDestination(j_compress_ptr cinfo, FILE* file)
{
    if (cinfo->dest == nullptr)
        cinfo->dest = static_cast<jpeg_destination_mgr*>((*cinfo->mem->alloc_small)(
            reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(JpegDestination)));
    JpegDestination* dest = DestinationOf(cinfo);
    dest->pub.init_destination = InitDestination;
    dest->pub.empty_output_buffer = EmptyOutputBuffer;
    dest->pub.term_destination = TermDestination;
    dest->file = file;
    dest->buffer = nullptr;
}

} // namespace

// Every libjpeg call is in this one function, whose locals are trivially
// destructible: the error exit jumps back here past them.
int32_t ZWriteJpeg(ImageFileContext& context, int16_t format)
{
    jpeg_compress_struct cinfo;
    JpegErrorManager error;
    cinfo.err = jpeg_std_error(&error.pub);
    error.pub.error_exit = JpegErrorExit;
    if (setjmp(error.jump) != 0)
        return Z_ERROR_JPEG_WRITE;
    jpeg_create_compress(&cinfo);
    JpegSetDestination(&cinfo, context.pFile);
    cinfo.image_width = context.un32Width;
    cinfo.image_height = context.un32Height;
    if (format == Z_FILE_JPEG_GRAY) {
        cinfo.input_components = 1;
        cinfo.in_color_space = JCS_GRAYSCALE;
    } else {
        // ZC24 rows hold blue, green, red: the encoder reads them in that order.
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_EXT_BGR;
    }
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, context.n32JpegQuality, TRUE);
    const ZResolutionKind unit = ZResolutionKindOf(context.Unit);
    cinfo.density_unit = unit == ZResolutionKind::None ? 0 : (unit == ZResolutionKind::Inch ? 1 : 2);
    cinfo.X_density = ZJpegDensity(context.f32ResolutionX, context.Unit);
    cinfo.Y_density = ZJpegDensity(context.f32ResolutionY, context.Unit);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(ZSourceRow(context, cinfo.next_scanline));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return Z_OK;
}
