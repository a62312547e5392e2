// The shared writer body: the source's geometry, a temporary file renamed over the
// target on success, and the choice of writer by format code.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "ZImageWriters.h"
#include "imagelib/ZErrors.h"
#include "imagelib/ZGenericROI.h"
#include "imagelib/ZImageFile.h"
#include "imagelib/ZThreadContext.h"

namespace {

// Distinguishes the temporary names of one process.
std::atomic<uint32_t> g_un32TemporaryCount { 0 };

// Output goes through a larger buffer than stdio's default: rows are written one
// call each.
constexpr size_t kFileBuffer = 1 << 16;

// A new file beside `path` (same folder, so the rename cannot cross file systems),
// made with a plain create's permissions. Answers the open stream and its name.
FILE* CreateTemporary(const std::string& path, std::string* name)
{
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        *name = folder + "/." + base + "." + std::to_string(getpid()) + "."
            + std::to_string(g_un32TemporaryCount.fetch_add(1)) + ".tmp";
        const int fd = open(name->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return nullptr;
        }
        // "w+b": read and write, binary.
        FILE* file = fdopen(fd, "w+b");
        if (file == nullptr) {
            close(fd);
            unlink(name->c_str());
        }
        return file;
    }
    return nullptr;
}

} // namespace

int32_t WriteImageFile(ImageFileContext& context, int16_t format)
{
    switch (format) {
    case Z_FILE_TIFF_BILEVEL:
    case Z_FILE_TIFF_GRAY:
    case Z_FILE_TIFF_COLOR:
    case Z_FILE_TIFF_BILEVEL_PACKBITS:
    case Z_FILE_TIFF_GRAY_PACKBITS:
        return ZWriteTiff(context, format);
    case Z_FILE_BMP_GRAY:
    case Z_FILE_BMP_COLOR:
        return ZWriteBmp(context);
    case Z_FILE_JPEG_GRAY:
    case Z_FILE_JPEG_COLOR:
        return ZWriteJpeg(context, format);
    default:
        return Z_ERROR_FILE_EXTENSION;
    }
}

void SaveImageFile(ImageFileContext& context, int16_t format, const char* path)
{
    ZClearError();
    const ZGenericROI& source = *context.pSource;
    context.pCursor = source.GetImagePtr(0, 0);
    if (context.pCursor == nullptr || source.GetWidth() <= 0 || source.GetHeight() <= 0) {
        ZSetError(Z_ERROR_NO_IMAGE_MEMORY);
        return;
    }
    context.un32Width = static_cast<uint32_t>(source.GetWidth());
    context.un32Height = static_cast<uint32_t>(source.GetHeight());
    context.n32Pitch = source.GetPitch();
    context.n32Skip = source.GetSkip();
    const ZUnit* unit = nullptr;
    source.GetResolution(&context.f32ResolutionX, &context.f32ResolutionY, &unit);
    context.Unit = unit != nullptr ? *unit : ZPredefinedUnit(ZUnitId::None);
    if (const ZThreadContext* settings = ZGetThreadContext()) {
        context.n32JpegQuality = settings->m_n32JpegQuality;
        context.un8Threshold = settings->m_un8BilevelThreshold;
        context.n32StripSize = settings->m_n32StripSize;
    }

    std::string temporary;
    FILE* file = path != nullptr ? CreateTemporary(path, &temporary) : nullptr;
    if (file == nullptr) {
        ZSetError(Z_ERROR_FILE_OPEN);
        return;
    }
    std::setvbuf(file, nullptr, _IOFBF, kFileBuffer);
    context.pFile = file;
    const int32_t writeFailure
        = format == Z_FILE_JPEG_GRAY || format == Z_FILE_JPEG_COLOR ? Z_ERROR_JPEG_WRITE : Z_ERROR_FILE_WRITE;
    int32_t code = WriteImageFile(context, format);
    // Committed to disk before it takes the target's name.
    if (code == Z_OK && (std::fflush(file) != 0 || fsync(fileno(file)) != 0))
        code = writeFailure;
    if (std::fclose(file) != 0 && code == Z_OK)
        code = writeFailure;
    context.pFile = nullptr;
    if (code == Z_OK && std::rename(temporary.c_str(), path) != 0)
        code = Z_ERROR_FILE_OPEN;
    if (code != Z_OK) {
        unlink(temporary.c_str());
        ZSetError(code);
    }
}
