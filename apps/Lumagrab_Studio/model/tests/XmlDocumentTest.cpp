// Param elements and the XML document wrapper, with and without a grammar.
#include "XmlFixtures.h"

#include "model/XmlDocument.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace ModelTests;
using xercesc::DOMElement;
using xercesc::DOMText;

// Checks XmlDocument on small documents parsed from text: finding param elements by identifier,
// name and position, appending and removing them, and the handling of white space. The two texts
// here differ mainly in the document type declaration. With it the parser can tell layout from
// content, and the last test compares the two results. The wrapper works on a document owned by a
// DocumentPtr, which has to outlive it.
const char* const WithGrammar = R"(<?xml version="1.0"?>
<!DOCTYPE parameters [
<!ELEMENT parameters (param*)>
<!ELEMENT param (#PCDATA)>
<!ATTLIST param name CDATA #IMPLIED paramid CDATA #IMPLIED>
]>
<parameters>
  <param name="Width" paramid="8568832">640</param>
  <param name="Empty" paramid="7"/>
</parameters>
)";

// Seven param elements, at positions 0 to 6. "Twice" shares one identifier between two elements,
// and the last two write their identifiers in forms a decimal search must not match.
const char* const WithoutGrammar = R"(<parameters>
  <param name="Width" paramid="8568832">640</param>
  <param name="Empty" paramid="7"/>
  <param name="Commented" paramid="8"><!-- first -->12</param>
  <param name="Twice" paramid="9">first</param>
  <param name="Twice" paramid="9">second</param>
  <param name="Hex" paramid="0x10">h</param>
  <param name="Padded" paramid="011">p</param>
</parameters>)";

TEST(XmlDocument, SearchesByIdentifierNameAndPosition)
{
    DocumentPtr document = ParseXml(WithoutGrammar);
    ASSERT_NE(document, nullptr);
    XmlDocument xml(document.get());
    DOMElement* parameters = document->getDocumentElement();
    std::string value;
    DOMElement* element = nullptr;

    EXPECT_TRUE(xml.GetParamValueById(parameters, 8568832, value));
    EXPECT_EQ(value, "640");
    EXPECT_TRUE(xml.GetParamValueByName(parameters, "Width", value));
    EXPECT_EQ(value, "640");
    // Names are compared with case.
    EXPECT_FALSE(xml.GetParamValueByName(parameters, "width", value));

    EXPECT_TRUE(xml.FindParamElement(parameters, 7, element));
    EXPECT_FALSE(xml.GetParamValueById(parameters, 7, value)); // an empty element has no value
    EXPECT_EQ(value, "");
    EXPECT_TRUE(xml.FindParamElement(parameters, 8, element));
    EXPECT_FALSE(xml.GetParamValueById(parameters, 8, value)); // a comment comes first

    ASSERT_TRUE(xml.FindParamElement(parameters, 9, element));
    EXPECT_TRUE(xml.GetElementText(element, value));
    EXPECT_EQ(value, "first");
    // Finding the last one succeeds only if no other element comes after it. Here "Hex" and
    // "Padded" follow, so it fails and the output is set to null.
    EXPECT_FALSE(xml.FindLastParamElement(parameters, 9, element)); // a later element follows
    EXPECT_EQ(element, nullptr);
    EXPECT_FALSE(xml.FindParamElement(parameters, 16, element)); // hexadecimal is not found
    EXPECT_FALSE(xml.FindParamElement(parameters, 11, element)); // nor leading zeros

    DOMElement* last = nullptr;
    // Position -1 means the last match.
    ASSERT_TRUE(xml.FindChildElementByTag(parameters, last, "param", -1));
    std::string name;
    EXPECT_TRUE(xml.GetAttribute(last, "name", name));
    EXPECT_EQ(name, "Padded");
    // An absent attribute still returns true, with an empty text.
    EXPECT_TRUE(xml.GetAttribute(last, "absent", name));
    EXPECT_EQ(name, "");
    // Position 6 is the seventh and last param; 7 and -2 are out of range.
    EXPECT_TRUE(xml.FindChildElement(parameters, element, { "nothing", "param" }, 6));
    EXPECT_FALSE(xml.FindChildElementByTag(parameters, element, "param", 7));
    EXPECT_EQ(element, nullptr);
    EXPECT_FALSE(xml.FindChildElementByTag(parameters, element, "param", -2));

    xml.AppendParamElement(parameters, 9, "Twice", "third");
    // The appended element is now the last child, so the search that failed before succeeds.
    ASSERT_TRUE(xml.FindLastParamElement(parameters, 9, element));
    EXPECT_TRUE(xml.GetElementText(element, value));
    EXPECT_EQ(value, "third");
    // Two from the text and the one just appended.
    EXPECT_EQ(xml.RemoveParamElements(parameters, 9), 3);
    EXPECT_FALSE(xml.FindParamElement(parameters, 9, element));
}

TEST(XmlDocument, WritesIdentifiersInDecimalAndTextsInUtf8)
{
    DocumentPtr document = ParseXml("<parameters/>");
    ASSERT_NE(document, nullptr);
    XmlDocument xml(document.get());
    DOMElement* parameters = document->getDocumentElement();
    // The identifier is above the signed 32-bit range: it must be written as 3758096384, not as
    // -536870912. The name is split because a hexadecimal escape takes in all hexadecimal digits
    // after it, so the "e" would become part of "\x9f".
    ASSERT_NE(xml.AppendParamElement(parameters, 0xE0000000u,
                  "Gr\xc3\xb6\xc3\x9f"
                  "e",
                  "5 \xc2\xb5s"),
        nullptr);
    EXPECT_EQ(WriteXml(parameters),
        "<parameters><param name=\"Gr\xc3\xb6\xc3\x9f"
        "e\" paramid=\"3758096384\">5 \xc2\xb5s</param></parameters>");
    std::string value;
    EXPECT_TRUE(xml.GetParamValueByName(parameters,
        "Gr\xc3\xb6\xc3\x9f"
        "e",
        value));
    EXPECT_EQ(value, "5 \xc2\xb5s");

    // Bytes that are not UTF-8 end the construction: the element stays as far as built.
    DOMElement* broken = xml.AppendParamElement(parameters, 5, "ok", "\xff\xfe");
    ASSERT_NE(broken, nullptr);
    // The element exists but received no text, so reading its value fails.
    EXPECT_FALSE(xml.GetParamValueById(parameters, 5, value));
    // A wrapper without a document has nothing to create elements with and returns null.
    EXPECT_EQ(XmlDocument().AppendParamElement(parameters, 6, "none", "x"), nullptr);
}

TEST(XmlDocument, IgnorableWhiteSpaceNeedsAGrammar)
{
    // The declaration says that parameters holds only param elements, which lets the parser mark
    // the line breaks between them as ignorable.
    DocumentPtr marked = ParseXml(WithGrammar);
    DocumentPtr unmarked = ParseXml(WithoutGrammar);
    ASSERT_NE(marked, nullptr);
    ASSERT_NE(unmarked, nullptr);
    DOMText* text = nullptr;

    XmlDocument withGrammar(marked.get());
    EXPECT_FALSE(withGrammar.FindTextChild(marked->getDocumentElement(), text)); // white space skipped
    withGrammar.RemoveWhitespaceText(nullptr);
    // The line break before the first param was a text node; its removal leaves the element first.
    EXPECT_EQ(marked->getDocumentElement()->getFirstChild()->getNodeType(), xercesc::DOMNode::ELEMENT_NODE);
    std::string value;
    EXPECT_TRUE(withGrammar.GetParamValueById(marked->getDocumentElement(), 8568832, value));
    EXPECT_EQ(value, "640");

    XmlDocument withoutGrammar(unmarked.get());
    EXPECT_TRUE(withoutGrammar.FindTextChild(unmarked->getDocumentElement(), text)); // nothing is skipped
    withoutGrammar.RemoveWhitespaceText(nullptr);
    // Without a grammar the same line break is ordinary text, so it is kept.
    EXPECT_EQ(unmarked->getDocumentElement()->getFirstChild()->getNodeType(), xercesc::DOMNode::TEXT_NODE);
}

} // namespace
