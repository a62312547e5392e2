// Test firmware: PSoC images as Intel HEX text (64-byte data records, then security
// bytes and the device checksum after extended-address records) and KPX containers
// of entries for chosen boards. Used by the tests and to write fuzz seeds.
#pragma once

#include <chips/IsspRegisters.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace simchips {

// One Intel HEX record with its checksum and a CR LF ending.
inline std::string HexRecord(
    std::uint16_t address, std::uint8_t type, const std::uint8_t* data, std::size_t n)
{
    std::string record = ":";
    char digits[3];
    unsigned sum = static_cast<unsigned>(n) + (address >> 8) + (address & 0xFF) + type;
    const auto put = [&](unsigned byte) {
        std::snprintf(digits, sizeof digits, "%02X", byte & 0xFF);
        record += digits;
    };
    put(static_cast<unsigned>(n));
    put(address >> 8);
    put(address & 0xFF);
    put(type);
    for (std::size_t i = 0; i < n; ++i) {
        put(data[i]);
        sum += data[i];
    }
    put(0x100 - (sum & 0xFF));
    return record + "\r\n";
}

// A PSoC image: `flash` in 64-byte blocks (the last padded with 0), the security
// bytes and the checksum of the whole flash (the byte sum, as the part computes it).
struct PsocImage {
    std::vector<std::uint8_t> flash;
    std::array<std::uint8_t, issp::ISSP_BLOCK_BYTES> security {};

    std::uint16_t Checksum() const
    {
        unsigned sum = 0;
        for (std::uint8_t b : flash)
            sum += b;
        return static_cast<std::uint16_t>(sum);
    }

    std::string Hex() const { return HexWithChecksum(Checksum()); }

    std::string HexWithChecksum(std::uint16_t checksum) const
    {
        std::string text;
        std::vector<std::uint8_t> padded = flash;
        padded.resize((padded.size() + 63) / 64 * 64, 0);
        for (std::size_t at = 0; at < padded.size(); at += 64)
            text += HexRecord(static_cast<std::uint16_t>(at), 0, padded.data() + at, 64);
        const std::uint8_t securityPage[] = { 0x00, 0x10 };
        text += HexRecord(0, 4, securityPage, 2);
        text += HexRecord(0, 0, security.data(), security.size());
        const std::uint8_t checksumPage[] = { 0x00, 0x20 };
        text += HexRecord(0, 4, checksumPage, 2);
        const std::uint8_t sum[]
            = { static_cast<std::uint8_t>(checksum >> 8), static_cast<std::uint8_t>(checksum) };
        text += HexRecord(0, 0, sum, 2);
        text += HexRecord(0, 1, nullptr, 0);
        return text;
    }
};

// `blocks` blocks of a pattern seeded by the firmware id, which sits at its offset.
inline PsocImage MakePsocImage(std::uint32_t firmwareId, std::size_t blocks)
{
    PsocImage image;
    image.flash.resize(blocks * issp::ISSP_BLOCK_BYTES);
    for (std::size_t i = 0; i < image.flash.size(); ++i)
        image.flash[i] = static_cast<std::uint8_t>(i * 7 + (firmwareId & 0xFF) + (i >> 8));
    for (unsigned k = 0; k < 4 && issp::ISSP_FIRMWARE_ID_OFFSET + k < image.flash.size(); ++k)
        image.flash[issp::ISSP_FIRMWARE_ID_OFFSET + k] = static_cast<std::uint8_t>(firmwareId >> (8 * k));
    for (unsigned k = 0; k < image.security.size(); ++k)
        image.security[k] = static_cast<std::uint8_t>(k % 3 == 0 ? 0x55 : 0xAA);
    return image;
}

// A KPX container; fields in little-endian at the container's offsets.
class KpxBuilder {
public:
    struct Entry {
        std::uint32_t pciIds = 0; // device | vendor << 16
        std::uint32_t subsystemIds = 0; // subsystem | subsystem vendor << 16
        std::uint32_t variant = 0;
        std::uint32_t kind = 0;
        std::uint32_t configRegister = 0;
        std::uint32_t waitMicroseconds = 0;
        std::uint32_t doneWindow = 0;
        std::uint32_t doneOffset = 0;
        std::uint32_t doneMask = 0;
        std::uint32_t doneValue = 0; // PSoC: the firmware id
        // A board-memory image's start register (kind 2): window, offset, value.
        std::uint32_t startWindow = 0;
        std::uint32_t startOffset = 0;
        std::uint32_t startValue = 0;
        std::vector<std::uint8_t> payload;
    };

    KpxBuilder& Add(Entry entry)
    {
        entries_.push_back(std::move(entry));
        return *this;
    }
    KpxBuilder& Version(std::uint32_t version)
    {
        version_ = version;
        return *this;
    }

    std::vector<std::uint8_t> Build() const
    {
        std::vector<std::uint8_t> image(120 + 4 * entries_.size(), 0);
        std::vector<std::uint32_t> offsets;
        for (const Entry& e : entries_) {
            offsets.push_back(static_cast<std::uint32_t>(image.size()));
            std::vector<std::uint8_t> header(152, 0);
            Put(header, 0, static_cast<std::uint32_t>(e.payload.size()));
            Put(header, 68, e.pciIds);
            Put(header, 72, e.subsystemIds);
            Put(header, 76, e.variant);
            Put(header, 92, e.kind);
            Put(header, 100, e.configRegister);
            Put(header, 104, e.waitMicroseconds);
            Put(header, 108, e.doneWindow);
            Put(header, 112, e.doneOffset);
            Put(header, 116, e.doneMask);
            Put(header, 120, e.doneValue);
            Put(header, 124, e.startWindow);
            Put(header, 128, e.startOffset);
            Put(header, 132, e.startValue);
            image.insert(image.end(), header.begin(), header.end());
            image.insert(image.end(), e.payload.begin(), e.payload.end());
        }
        Put(image, 0, static_cast<std::uint32_t>(image.size()));
        Put(image, 96, version_);
        Put(image, 116, static_cast<std::uint32_t>(entries_.size()));
        for (std::size_t i = 0; i < offsets.size(); ++i)
            Put(image, 120 + 4 * i, offsets[i]);
        return image;
    }

    static void Put(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value)
    {
        for (unsigned k = 0; k < 4; ++k)
            bytes[at + k] = static_cast<std::uint8_t>(value >> (8 * k));
    }

private:
    std::vector<Entry> entries_;
    std::uint32_t version_ = 1;
};

inline std::vector<std::uint8_t> BytesOf(const std::string& text)
{
    return { text.begin(), text.end() };
}

} // namespace simchips
