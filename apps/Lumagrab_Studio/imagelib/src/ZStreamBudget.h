// What a reading stream still holds, so that stored counts are checked before use.
#pragma once

#include <cstdint>
#include <vector>

class ZSerializer;

// Bytes between the position of a reading file serializer and its end; -1 when the
// stream cannot tell (a pipe, another serializer, or a writing one).
int64_t ZStreamBytesLeft(ZSerializer& serializer);

// Throws Corvane::Ortelan::Exception Z_ERROR_FILE_READ when the stream is known to hold fewer
// than `bytes`; a stream without length passes (its reads stop at its end).
void ZRequireBytes(ZSerializer& serializer, uint64_t bytes);

// Reads `bytes` into a new buffer: in one piece when the stream is known to hold
// them, otherwise in bounded pieces, so that a stored count the stream does not
// hold never allocates more than it delivered. Short: 1103.
std::vector<uint8_t> ZReadBytes(ZSerializer& serializer, uint64_t bytes, const char* label);
