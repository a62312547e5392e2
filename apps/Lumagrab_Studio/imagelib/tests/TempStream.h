// A temporary C file for tests of stored records: fill it, read it back whole.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include <gtest/gtest.h>

class TempStream {
public:
    TempStream()
        : m_pFile(std::tmpfile())
    {
        EXPECT_NE(m_pFile, nullptr);
    }
    ~TempStream() { std::fclose(m_pFile); }
    TempStream(const TempStream&) = delete;
    TempStream& operator=(const TempStream&) = delete;

    FILE* File() const { return m_pFile; }

    // Replaces the content by `bytes` and goes back to the start.
    void Fill(const std::vector<uint8_t>& bytes)
    {
        std::fclose(m_pFile);
        m_pFile = std::tmpfile();
        if (!bytes.empty())
            std::fwrite(bytes.data(), 1, bytes.size(), m_pFile);
        std::rewind(m_pFile);
    }

    // The whole content; the position goes back to the start.
    std::vector<uint8_t> Bytes() const
    {
        std::fflush(m_pFile);
        std::fseek(m_pFile, 0, SEEK_END);
        std::vector<uint8_t> bytes(static_cast<size_t>(std::ftell(m_pFile)));
        std::rewind(m_pFile);
        if (!bytes.empty()) {
            EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), m_pFile), bytes.size());
        }
        std::rewind(m_pFile);
        return bytes;
    }

    long Tell() const { return std::ftell(m_pFile); }

private:
    FILE* m_pFile;
};

// Little-endian 32-bit value appended to a byte list.
inline void PutU32(std::vector<uint8_t>& bytes, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

inline uint32_t GetU32(const std::vector<uint8_t>& bytes, size_t at)
{
    return uint32_t { bytes[at] } | uint32_t { bytes[at + 1] } << 8 | uint32_t { bytes[at + 2] } << 16
        | uint32_t { bytes[at + 3] } << 24;
}

inline uint16_t GetU16(const std::vector<uint8_t>& bytes, size_t at)
{
    return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}
