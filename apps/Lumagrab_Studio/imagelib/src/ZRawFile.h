// The file forms of the raw records: a serializer over the file for one operation.
#pragma once

#include <cstdio>

#include "imagelib/OrtelanException.h"
#include "imagelib/ZErrors.h"
#include "imagelib/ZFilePointerSerializer.h"

// Runs `operation` (given the serializer) over `file`; a library exception (a short
// file: Z_ERROR_FILE_READ reading, Z_ERROR_FILE_WRITE writing) becomes the thread's code, others pass
// through.
template <typename Operation> void ZRunOnFile(FILE* file, int32_t writing, Operation&& operation)
{
    try {
        ZFilePointerSerializer serializer(file, writing != 0);
        operation(serializer);
    } catch (const Corvane::Ortelan::Exception& e) {
        ZSetError(e.GetErrorCode());
    }
}
