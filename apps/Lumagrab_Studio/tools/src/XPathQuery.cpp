// Absolute text() paths over TinyXML's DOM.
#include "tools/XPathQuery.h"

#include <vector>

#include <tinyxml.h>

namespace {

// An element name as the queries use them: letters, digits, '_', '-', '.', ':'; none of
// the characters that start predicates, wildcards or axes.
bool IsName(const std::string& step)
{
    if (step.empty())
        return false;
    for (char c : step) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'
            || c == '-' || c == '.' || c == ':';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

bool EvaluateTextPath(const TiXmlElement* root, const std::string& expression, std::string& out)
{
    static const std::string kText = "/text()";
    if (!root || expression.size() <= kText.size() || expression[0] != '/'
        || expression.compare(expression.size() - kText.size(), kText.size(), kText) != 0)
        return false;
    std::string path = expression.substr(1, expression.size() - 1 - kText.size());
    std::vector<std::string> steps;
    size_t start = 0;
    for (;;) {
        size_t slash = path.find('/', start);
        std::string step = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!IsName(step))
            return false;
        steps.push_back(step);
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    if (root->ValueStr() != steps[0])
        return false;
    const TiXmlElement* node = root;
    for (size_t i = 1; i < steps.size() && node; ++i)
        node = node->FirstChildElement(steps[i].c_str());
    if (!node)
        return false;
    for (const TiXmlNode* child = node->FirstChild(); child; child = child->NextSibling()) {
        if (const TiXmlText* text = child->ToText()) {
            out = text->ValueStr();
            return true;
        }
    }
    return false;
}
