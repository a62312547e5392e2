// The output layer through which the image-file writers reach an open C file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Each passes its arguments to the C runtime's function of the same kind and
// answers its result; they take no lock beyond the runtime's own.
int ZFileSeek(FILE* file, int32_t offset, int32_t origin);
int ZFileFlush(FILE* file);
// Non-zero when the file's error indicator is set.
int ZFileError(FILE* file);
size_t ZFileWrite(const void* data, size_t size, size_t count, FILE* file);
int ZFilePutc(int character, FILE* file);
