// The bytes a simulated camera sends, as a pattern of (camera, frame, line, byte) that
// the board model writes and tests and benches check. Every line is a slice of one
// table computed once, and the lines of a field follow each other in it, so a model
// moves any run of a field's bytes with one copy.
#pragma once

#include <array>
#include <cstdint>

namespace simchips {

// What a camera sends per frame. With two fields a frame is two half frames of
// alternate lines: field f holds the lines l with l % 2 == f, and the frame begins
// with field `startField`.
struct CameraShape {
    std::uint32_t width = 0; // pixels per line
    std::uint32_t height = 0; // lines per frame, both fields together
    std::uint32_t bytesPerPixel = 1;
    std::uint32_t fields = 1; // 1 or 2
    std::uint32_t startField = 0; // with two fields: the field a frame begins with

    std::uint64_t LineBytes() const { return static_cast<std::uint64_t>(width) * bytesPerPixel; }
    std::uint64_t FrameBytes() const { return LineBytes() * height; }
};

class CameraPattern {
public:
    // The table repeats with this period (a prime: no two lines of a frame are alike).
    static constexpr std::uint32_t kPeriod = 65521;
    // The longest run one slice gives: the longest line, and the most one copy moves.
    static constexpr std::uint32_t kSpan = 0x40000;

    // Whether a camera of this shape can be simulated (lines no longer than kSpan).
    static constexpr bool Fits(const CameraShape& shape)
    {
        return shape.width > 0 && shape.height > 0 && shape.bytesPerPixel > 0 && shape.bytesPerPixel <= 8
            && shape.LineBytes() <= kSpan
            && (shape.fields == 1 || (shape.fields == 2 && shape.height % 2 == 0))
            && shape.startField < shape.fields;
    }

    // kPeriod + kSpan bytes; byte i equals byte i % kPeriod.
    static const std::uint8_t* Table()
    {
        static const std::array<std::uint8_t, kPeriod + kSpan> table = [] {
            std::array<std::uint8_t, kPeriod + kSpan> bytes {};
            for (std::uint32_t i = 0; i < bytes.size(); ++i)
                bytes[i] = Mix(i % kPeriod);
            return bytes;
        }();
        return table.data();
    }

    // Where byte `offset` of field `field` of the frame lies in the table.
    static std::uint32_t FieldPosition(
        unsigned camera, std::uint32_t frame, unsigned field, std::uint64_t offset)
    {
        return static_cast<std::uint32_t>((FieldStart(camera, frame, field) + offset) % kPeriod);
    }
    // FieldPosition(camera, frame, field, offset) is (FieldStart(...) + offset) % kPeriod.
    static std::uint32_t FieldStart(unsigned camera, std::uint32_t frame, unsigned field)
    {
        return Hash(camera * 0x9E3779B1u ^ frame * 0x85EBCA77u ^ field * 0xC2B2AE3Du);
    }
    // The first of the line's LineBytes() bytes in the table.
    static const std::uint8_t* Line(
        const CameraShape& shape, unsigned camera, std::uint32_t frame, std::uint32_t line)
    {
        const std::uint32_t fields = shape.fields == 2 ? 2 : 1;
        return Table() + FieldPosition(camera, frame, line % fields, (line / fields) * shape.LineBytes());
    }
    static std::uint8_t Byte(const CameraShape& shape, unsigned camera, std::uint32_t frame,
        std::uint32_t line, std::uint64_t byte)
    {
        return Line(shape, camera, frame, line)[byte];
    }

private:
    static std::uint32_t Hash(std::uint32_t x)
    {
        x ^= x >> 16;
        x *= 0x7FEB352Du;
        x ^= x >> 15;
        x *= 0x846CA68Bu;
        return x ^ (x >> 16);
    }
    static std::uint8_t Mix(std::uint32_t i)
    {
        return static_cast<std::uint8_t>(Hash(i + 0x5BD1E995u) >> 24);
    }
};

} // namespace simchips
