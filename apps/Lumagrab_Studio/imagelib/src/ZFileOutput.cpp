// The output layer: thin passes to the C runtime's file functions.
#include "imagelib/ZFileOutput.h"

int ZFileSeek(FILE* file, int32_t offset, int32_t origin)
{
    return std::fseek(file, offset, origin);
}

int ZFileFlush(FILE* file)
{
    return std::fflush(file);
}

int ZFileError(FILE* file)
{
    return std::ferror(file);
}

size_t ZFileWrite(const void* data, size_t size, size_t count, FILE* file)
{
    return std::fwrite(data, size, count, file);
}

int ZFilePutc(int character, FILE* file)
{
    return std::fputc(character, file);
}
