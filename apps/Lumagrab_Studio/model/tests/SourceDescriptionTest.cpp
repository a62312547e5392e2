// The source description's fields (the board lookups run over the virtual boards).
#include "model/SourceDescription.h"

#include <gtest/gtest.h>

namespace {

// Both flags and the text fields get a non-default value first, so a field that Clear skipped
// would show up in the checks after it. The name alone is expected to outlive Clear.
TEST(SourceDescription, ClearKeepsTheName)
{
    SourceDescription description;
    EXPECT_FALSE(description.IsComposite());
    EXPECT_EQ(description.GetName(), "");
    description.SetComposite(true);
    description.SetAllConnectors(true);
    description.SetBoardIdentifier("B1");
    description.SetConnector("A");
    description.SetColorFormat("Y8");
    description.SetCamFile("/tmp/x.cam");
    description.SetBoardTopology("MONO");
    description.SetName("Camera 1");
    description.SetLastError("Error: x");
    description.Clear();
    EXPECT_FALSE(description.IsComposite());
    EXPECT_FALSE(description.IsAllConnectors());
    // Taking these addresses compiles only while the getters return references to strings of one
    // type; a getter that returned by value would break the list.
    for (const std::string* text :
        { &description.GetBoardIdentifier(), &description.GetConnector(), &description.GetColorFormat(),
            &description.GetCamFile(), &description.GetBoardTopology(), &description.GetLastError() })
        EXPECT_EQ(*text, "");
    EXPECT_EQ(description.GetName(), "Camera 1");
}

} // namespace
