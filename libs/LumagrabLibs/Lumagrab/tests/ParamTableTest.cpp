// The one parameter table, checked row by row: what makes a catalogue answer two ids the
// same, lose a name to another id or hand out an item list it cannot keep.
#include <strings.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "Lumagrab/ParamTable.h"

namespace {

using lumagrab::ObjectKind;
using lumagrab::ParamRow;

std::string Where(const ParamRow& row)
{
    return std::string(row.name) + " (" + std::to_string(row.id) + ")";
}

TEST(ParamTable, IdsNamesItemsAndDependenciesAreWellFormed)
{
    std::set<std::pair<ObjectKind, uint32_t>> ids;
    std::set<std::pair<ObjectKind, std::string>> names;
    for (const ParamRow* row = lumagrab::ParamRowsBegin(); row != lumagrab::ParamRowsEnd(); ++row) {
        SCOPED_TRACE(Where(*row));
        // Element bits belong to callers: an id names element 0.
        EXPECT_EQ(row->id & lumagrab::kElementMask, 0u);
        EXPECT_TRUE(ids.emplace(row->kind, row->id).second) << "id listed twice for one kind";
        std::string lower = row->name;
        for (char& c : lower)
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        // Names are looked up without case, per kind of object.
        EXPECT_FALSE(lower.empty());
        EXPECT_EQ(lower.find(':'), std::string::npos) << "':' starts an element number";
        EXPECT_TRUE(names.emplace(row->kind, lower).second) << "name listed twice for one kind";
        // One row of an id is its name everywhere: another kind answering it keeps the name.
        const ParamRow* first = lumagrab::FindParamRow(row->id);
        ASSERT_NE(first, nullptr);
        EXPECT_STREQ(first->name, row->name);

        if (row->Indexed()) {
            EXPECT_GE(row->count, 1u);
            EXPECT_LE(row->first + row->count, lumagrab::kElementMask + 1);
        }
        if (row->type == LU_TYPE_FLOAT) {
            EXPECT_LE(row->floatMinimum, row->floatMaximum);
        } else {
            EXPECT_EQ(row->floatStep, 0.0) << "a slider step on a parameter without a float range";
        }
        if (row->type == LU_TYPE_INT && row->hasDefault) {
            EXPECT_LE(row->minimum, row->defaultValue);
            EXPECT_LE(row->defaultValue, row->maximum);
        }

        // Item lists: only enumerations have them, names and values unique, a mask with
        // one bit per value.
        EXPECT_EQ(row->itemCount > 0, row->items != nullptr);
        if (row->items != nullptr) {
            EXPECT_EQ(row->type, LU_TYPE_ENUM);
            std::set<std::string> itemNames;
            std::set<intptr_t> values;
            for (int32_t i = 0; i < row->itemCount; ++i) {
                const LuParamItem& item = row->items[i];
                ASSERT_NE(item.name, nullptr);
                std::string name = item.name;
                for (char& c : name)
                    c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
                EXPECT_FALSE(name.empty());
                EXPECT_TRUE(itemNames.insert(name).second) << "item " << item.name << " twice";
                EXPECT_TRUE(values.insert(item.value).second) << "item value " << item.value << " twice";
                EXPECT_GE(item.value, 1) << "mask bits start at value 1";
                if (row->mask != nullptr) {
                    EXPECT_LE(item.value, 32) << "the mask has one word";
                }
            }
            if (row->hasDefault) {
                EXPECT_EQ(values.count(row->defaultValue), 1u) << "default is not an item";
            }
        } else {
            EXPECT_EQ(row->mask, nullptr);
        }

        // What a write changes names parameters of the same object.
        for (uint32_t affected : row->affects) {
            if (affected == 0)
                break;
            EXPECT_NE(lumagrab::FindParamRow(row->kind, affected), nullptr)
                << "affects unknown id " << affected;
            EXPECT_NE(affected, row->id);
        }
    }
    EXPECT_GT(ids.size(), 100u);
}

TEST(ParamTable, NamedIdsKeepTheWireValuesPeersUse)
{
    // Files, the control and the filter hold these numbers: the names must not move them.
    EXPECT_EQ(LU_PARAM_WIDTH, 0x82C000u);
    EXPECT_EQ(LU_PARAM_COLOR_FORMAT, 0x22C0000u);
    EXPECT_EQ(LU_PARAM_LUT_CONTRAST, 0x2E20000u);
    EXPECT_EQ(LU_PARAM_WB_MODE, 0x49AC000u);
    EXPECT_EQ(LU_PARAM_TIMESTAMP_HIGH, LU_PARAM_TIMESTAMP_LOW + 1);
    const ParamRow* contrast = lumagrab::FindParamRow(ObjectKind::Channel, LU_PARAM_LUT_CONTRAST + 3);
    ASSERT_NE(contrast, nullptr);
    EXPECT_STREQ(contrast->name, "Contrast");
    EXPECT_EQ(contrast->WritableElements(), 4u);
    EXPECT_EQ(lumagrab::FindParamRow(ObjectKind::Surface, LU_PARAM_WIDTH), nullptr);
}

} // namespace
