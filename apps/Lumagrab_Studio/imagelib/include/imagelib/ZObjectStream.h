// The object-stream factory and the constants of the 4-byte object header.
#pragma once

#include <cstdint>

class ZGenericROI;
class ZSerializer;

// Header: signature 'Z', object type (33-45 images, 46-58 regions), version, and
// the XOR of the three.
inline constexpr uint8_t Z_OBJECT_SIGNATURE = 'Z';
inline constexpr int32_t Z_OBJECT_TYPE_FIRST_IMAGE = 33;
inline constexpr int32_t Z_OBJECT_TYPE_FIRST_ROI = 46;
inline constexpr int32_t Z_OBJECT_TYPE_LAST = 58;
// Children nest at most this deep in a stream; deeper is a bad file (Z_ERROR_BAD_FILE_FORMAT).
inline constexpr int32_t Z_OBJECT_MAX_NESTING = 256;

// A new object of the class the next header names, still unread (the header is
// not consumed); the caller reads it with ReadObject and owns it. Null when memory
// is exhausted. Any other type, the end of the data or a peek error throws
// Corvane::Ortelan::Exception 1111.
ZGenericROI* ZCreateObjectFromStream(ZSerializer& serializer);
