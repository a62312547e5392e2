// The small XPath subset the studio evaluates over TinyXML's DOM: absolute child paths
// ending in text(), such as "/CamFileArchive/Date/text()".
#pragma once

#include <string>

class TiXmlElement;

// The text of the node the path names, starting at root (whose name is the path's first
// step). False for any other expression, a missing element or an element without text.
bool EvaluateTextPath(const TiXmlElement* root, const std::string& expression, std::string& out);
