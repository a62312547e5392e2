// The serializer over an open C file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "imagelib/ZSerializer.h"

// The serializer over an open C file. The caller opens the file in binary mode and
// closes it after the serializer is gone. Positions and lengths are 64-bit.
class ZFilePointerSerializer : public ZOpaqueSerializer {
public:
    // When reading, measures the file's length (a file that cannot seek, such as a
    // pipe, has no length: AtEnd then looks at the next byte).
    ZFilePointerSerializer(FILE* file, bool writing);
    ~ZFilePointerSerializer() override;

    int32_t PeekObjectType() override;
    // Does nothing.
    void Synchronize() override;
    // 1.
    int32_t GetKind() override;
    // The file's position.
    int64_t Tell() override;

    size_t Transfer(void* buffer, size_t size, const char* label) override;
    bool IsWriting() override;
    // False when writing; when reading, whether the position is at or beyond the
    // length measured at construction.
    bool AtEnd() override;
    bool IsReading() override;
    void PushPosition() override;
    // Drops the last pushed position, when there is one.
    void PopPosition() override;
    void RestorePosition() override;

    int64_t GetFileLength() const { return m_n64FileLength; }
    size_t GetPositionDepth() const { return m_Positions.size(); }

private:
    FILE* m_pFile;
    bool m_bWriting;
    std::vector<int64_t> m_Positions;
    int64_t m_n64FileLength = 0;
};
