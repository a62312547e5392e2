// The camera boards' lookup tables: a store fills the bound LUT surface by the rule of
// Lumagrab.h, recomputed here from its text.
#include <cmath>
#include <cstdint>
#include <vector>

#include "LuTestSupport.h"

namespace lutest {
namespace {

// Fixture in which the driver writes straight into the test's own memory. Bind hands the vectors
// in tables_ to surface_ as planes and attaches that to channel_; tests then set parameters, call
// Store and read the vectors.
class LookupTables : public DriverTest {
protected:
    void SetUp() override
    {
        // The base opens the driver, which the channel and surface created next depend on.
        DriverTest::SetUp();
        channel_ = NewChannel(0);
        ASSERT_EQ(LuCreate(LU_SURFACE_MODEL, &surface_), LU_OK);
    }
    // Four planes of `entries` 32-bit entries, bound as the channel's LUT surface.
    void Bind(size_t entries)
    {
        // The fill value exceeds any 8- or 12-bit output, so an unwritten entry stands out. The
        // surface keeps raw pointers into these vectors, so they must not be resized while bound.
        tables_.assign(4, std::vector<uint32_t>(entries, 0xDEADBEEF));
        for (uint32_t k = 0; k < 4; ++k) {
            ASSERT_EQ(LuSetParamPtr(surface_, LU_PARAM_PLANE_ADDRESS + k, tables_[k].data()), LU_OK);
            // Plane sizes are in bytes: 16 entries give 64.
            ASSERT_EQ(
                LuSetParamInt(surface_, LU_PARAM_PLANE_SIZE + k, static_cast<int32_t>(entries * 4)), LU_OK);
        }
        ASSERT_EQ(LuSetParamInst(channel_, LU_PARAM_LUT_SURFACE, surface_), LU_OK);
    }
    // Writes 1 even when the index already holds 1; the first test relies on each such write
    // recomputing the tables.
    void Store() { ASSERT_EQ(LuSetParamInt(channel_, LU_PARAM_LUT_STORE_INDEX, 1), LU_OK); }
    void SetFloat(uint32_t id, uint32_t element, double value)
    {
        ASSERT_EQ(LuSetParamFloat(channel_, id + element, value), LU_OK) << std::hex << id;
    }
    static uint32_t Entry(double y, uint32_t outMax)
    {
        // Clamps before scaling, then rounds to nearest: 0.6 at outMax 4095 gives 2457, and 1.6
        // gives 4095.
        return static_cast<uint32_t>(std::lround(std::fmin(std::fmax(y, 0.0), 1.0) * outMax));
    }

    LUHANDLE channel_ = 0;
    LUHANDLE surface_ = 0;
    std::vector<std::vector<uint32_t>> tables_;
};

TEST_F(LookupTables, AStoreFillsEachTableFromItsOwnElementByTheMethod)
{
    Bind(1024);
    // These two values fix the constants used below: 1024 entries make x = i / 1023, and 8 bits
    // make 255 the top output.
    ASSERT_EQ(GetInt(channel_, LU_PARAM_LUT_SIZE_LOG2), 10);
    ASSERT_EQ(GetInt(channel_, LU_PARAM_LUT_OUT_WIDTH_LOG2), 8);
    // Response control, per component: contrast, brightness, visibility, negative.
    const struct {
        double contrast, brightness, visibility;
        bool negative;
    } components[] = { { 1.0, 0.0, 1.0, false }, { 2.0, 0.1, 1.0, false }, { 1.0, -0.2, 0.5, false },
        { 1.0, 0.0, 1.0, true } };
    for (uint32_t k = 0; k < 4; ++k) {
        SetFloat(LU_PARAM_LUT_CONTRAST, k, components[k].contrast);
        SetFloat(LU_PARAM_LUT_BRIGHTNESS, k, components[k].brightness);
        SetFloat(LU_PARAM_LUT_VISIBILITY, k, components[k].visibility);
        ASSERT_EQ(
            LuSetParamStr(channel_, LU_PARAM_LUT_NEGATIVE + k, components[k].negative ? "ENABLE" : "DISABLE"),
            LU_OK);
    }
    Store();
    for (uint32_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        for (uint32_t i : { 0u, 1u, 300u, 511u, 700u, 1023u }) {
            const auto& c = components[k];
            const double x = i / 1023.0;
            // Brightness is added before visibility scales the sum. Component 2 at i = 1023 gives
            // (1.0 - 0.2) * 0.5 = 0.4, stored as 102.
            double y = std::fmin(
                std::fmax((c.contrast * (x - 0.5) + 0.5 + c.brightness) * c.visibility, 0.0), 1.0);
            if (c.negative)
                y = 1.0 - y;
            EXPECT_EQ(tables_[k][i], Entry(y, 255)) << i;
        }
    }

    // Emphasis, then threshold, with a wider output.
    ASSERT_EQ(LuTestBoardSetsValue(channel_, LU_PARAM_LUT_OUT_WIDTH_LOG2, "12"), LU_OK);
    ASSERT_EQ(LuSetParamStr(channel_, LU_PARAM_LUT_METHOD, "EMPHASIS"), LU_OK);
    SetFloat(LU_PARAM_LUT_EMPHASIS, 0, 1.0);
    // The expected exponent is 2 to the power of minus the emphasis: 1.0 gives 0.5, -0.5 gives
    // about 1.414. Element 1 still has contrast 2.0 from above, which must not affect this method.
    SetFloat(LU_PARAM_LUT_EMPHASIS, 1, -0.5);
    Store();
    for (uint32_t i : { 0u, 100u, 1023u }) {
        const double x = i / 1023.0;
        EXPECT_EQ(tables_[0][i], Entry(std::pow(x, 0.5), 4095)) << i;
        EXPECT_EQ(tables_[1][i], Entry(std::pow(x, std::pow(2.0, 0.5)), 4095)) << i;
    }
    ASSERT_EQ(LuSetParamStr(channel_, LU_PARAM_LUT_METHOD, "THRESHOLD"), LU_OK);
    SetFloat(LU_PARAM_LUT_SLICING_LEVEL, 2, 0.5);
    SetFloat(LU_PARAM_LUT_SLICING_BAND, 2, 0.2);
    SetFloat(LU_PARAM_LUT_DARK_RESPONSE, 2, 0.1);
    SetFloat(LU_PARAM_LUT_BAND_RESPONSE, 2, 0.6);
    SetFloat(LU_PARAM_LUT_LIGHT_RESPONSE, 2, 0.9);
    Store();
    EXPECT_EQ(tables_[2][0], Entry(0.1, 4095));
    // Entry 511 lies at x = 0.4995, inside the band around the 0.5 level; the first and last
    // entries fall on either side of it.
    EXPECT_EQ(tables_[2][511], Entry(0.6, 4095));
    EXPECT_EQ(tables_[2][1023], Entry(0.9, 4095));
}

TEST_F(LookupTables, OnlyAStoreOfOneWritesAndNeverPastAPlane)
{
    // Planes shorter than the table: each gets its start and nothing beyond.
    Bind(16);
    ASSERT_EQ(LuSetParamInt(channel_, LU_PARAM_LUT_STORE_INDEX, 0), LU_OK);
    EXPECT_EQ(tables_[0][5], 0xDEADBEEFu) << "a store index of 0 computes nothing";
    Store();
    EXPECT_EQ(tables_[0][0], 0u);
    // x is still divided by 1023, not 15: a short plane holds the start of the full table, so its
    // last entry is 4.
    EXPECT_EQ(tables_[0][15], Entry(15 / 1023.0, 255));
    EXPECT_EQ(GetInt(channel_, LU_PARAM_LUT_STORE_INDEX), 1);

    // Without a bound surface a store is only a value.
    ASSERT_EQ(LuSetParamInst(channel_, LU_PARAM_LUT_SURFACE, 0), LU_OK);
    // A store that still reached this plane would put 0 back here, so a surviving 7 proves nothing
    // was written.
    tables_[0][0] = 7;
    Store();
    EXPECT_EQ(tables_[0][0], 7u);
}

} // namespace
} // namespace lutest
