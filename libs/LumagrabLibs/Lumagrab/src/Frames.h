// The frames a virtual camera delivers: a moving pattern that is a pure function of
// (x, y, frame), written in the surface layout of each colour format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumagrab {

enum PatternComponent : uint32_t { kGray = 0, kRed = 1, kGreen = 2, kBlue = 3 };

// Surface format code (LU_FORMAT_*) of a colour-format item; 0 for an unknown item.
int32_t SurfaceCodeOf(int32_t colorFormatItem);
// Bytes one pixel takes in a surface of this code; 0 for an unknown code.
uint32_t BytesPerPixel(int32_t code);
// Whether the code carries raw Bayer samples.
bool IsBayerCode(int32_t code);

// Rows start on 4-byte boundaries, as the boards' DMA engines write them.
constexpr uint32_t kPitchAlignment = 4;
// Bytes from one row of a surface of this code to the next.
size_t PitchOf(int32_t width, int32_t code);
// Bytes of a whole frame of a colour-format item.
uint64_t SurfaceBytes(int32_t width, int32_t height, int32_t formatItem);

// The 16-bit value of one component of the pattern.
uint16_t PatternValue(uint32_t x, uint32_t y, uint32_t frame, uint32_t component);
// Colour of the Bayer sample at (x, y) for a phase 0 to 3 (any other phase acts as 0).
uint32_t BayerComponent(int32_t phase, uint32_t x, uint32_t y);
// Sample `sample` of pixel (x, y) as a surface of this code stores it (RGB24: 0 blue,
// 1 green, 2 red; other codes: 0). Returns 0 for an unknown code or sample.
uint32_t ExpectedSample(int32_t code, int32_t phase, uint32_t x, uint32_t y, uint32_t frame, uint32_t sample);

// A channel's frames as a board's DMA engine writes them: each row of each frame is one
// window of a sequence computed once for the channel's width, format and Bayer phase,
// moved with one wide copy. Immutable once made, so producers share it without a lock.
class FramePattern {
public:
    FramePattern(uint32_t width, int32_t code, int32_t phase);
    bool Matches(uint32_t width, int32_t code, int32_t phase) const;
    // Writes frame `frame` into a plane of `height` rows, `pitch` bytes apart.
    void Fill(uint8_t* plane, size_t pitch, uint32_t height, uint32_t frame) const;

private:
    uint32_t width_;
    int32_t code_;
    int32_t phase_;
    uint32_t bytesPerPixel_;
    // One sequence; Bayer formats one per (row parity, parity of the row's start).
    std::vector<uint8_t> sequences_[4];
};

} // namespace lumagrab
