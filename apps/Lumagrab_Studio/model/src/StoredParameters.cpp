// Replaying a source entry's stored parameters onto a channel.
#include "model/StoredParameters.h"

#include "model/IFGSource.h"
#include "model/Parameter.h"
#include "model/XmlDocument.h"

#include "core/Exception.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Digits only, as the writers render identifiers; no sign, no blanks, within 32 bits.
std::optional<uint32_t> ParseId(const std::string& text)
{
    // Ten digits is the length of 4294967295, the largest identifier, so stoull cannot overflow
    // here. 4294967296 also has ten digits and is refused by the range check below.
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const unsigned long long value = std::stoull(text);
    if (value > 0xFFFFFFFFull)
        return std::nullopt;
    return static_cast<uint32_t>(value);
}

// The whole text must be one number. "-12" gives -12; "1-2" passes the character test but strtoll
// stops after the 1, so the end check refuses it; "2147483648" fails the range check.
std::optional<int32_t> ParseInt(const std::string& text)
{
    // Leading blanks are refused here because strtoll would skip them silently.
    if (text.empty() || text.find_first_not_of("+-0123456789") != std::string::npos)
        return std::nullopt;
    // Cleared first, because strtoll sets errno on overflow but does not reset it on success.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end != text.c_str() + text.size() || value < INT32_MIN || value > INT32_MAX)
        return std::nullopt;
    return static_cast<int32_t>(value);
}

std::optional<double> ParseFloat(const std::string& text)
{
    if (text.empty() || text.find_first_of(" \t\r\n") != std::string::npos)
        return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // strtod accepts "inf" and "nan" without an error, so isfinite has to refuse them; "1e999" is
    // already caught through errno.
    if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// The text an enumerated parameter is written with: an item name as it stands; an
// item's decimal value (what a stored snapshot holds) becomes that item's name.
std::string EnumText(const Parameter& record, const std::string& text)
{
    // Names are tried before values, so text that is both one item's name and another item's value
    // is taken as the name.
    for (int32_t i = 0; i < record.GetItemCount(); ++i) {
        const LuParamItem& item = record.GetItem(i);
        if (item.name != nullptr && text == item.name)
            return text;
    }
    if (std::optional<int32_t> value = ParseInt(text)) {
        for (int32_t i = 0; i < record.GetItemCount(); ++i) {
            const LuParamItem& item = record.GetItem(i);
            if (item.value == *value && item.name != nullptr)
                return item.name;
        }
    }
    // Text that matches no item is passed on unchanged.
    return text;
}

} // namespace

// Writes the stored values in document order. False means only that no parameters element was
// found, which includes a null source element; entries that are skipped or fail leave the result
// true.
bool ApplyStoredParameters(LumagrabObjectRef* channel, xercesc::DOMElement* sourceElement)
{
    XmlDocument xml(sourceElement != nullptr ? sourceElement->getOwnerDocument() : nullptr);
    xercesc::DOMElement* parameters = nullptr;
    if (!xml.FindChildElementByTag(sourceElement, parameters, "parameters", 0))
        return false;
    for (int32_t i = 0;; ++i) {
        xercesc::DOMElement* element = nullptr;
        if (!xml.FindChildElementByTag(parameters, element, "param", i))
            break;
        std::string idText;
        xml.GetAttribute(element, "paramid", idText);
        const std::optional<uint32_t> id = ParseId(idText);
        std::string text;
        // An element without a text child is skipped too, so an empty param element does not
        // overwrite the channel's value with an empty string.
        if (!id || !xml.GetElementText(element, text))
            continue;
        // The try sits inside the loop so that an exception costs one parameter and the rest are
        // still applied.
        try {
            Parameter record(channel, *id, true, "");
            if (!record.Refresh())
                continue;
            switch (record.GetType()) {
            case LU_TYPE_INT:
                // Text that does not parse leaves the parameter as it is.
                if (std::optional<int32_t> value = ParseInt(text))
                    record.WriteInt(*value);
                break;
            case LU_TYPE_ENUM:
                record.WriteString(EnumText(record, text));
                break;
            case LU_TYPE_STRING:
                record.WriteString(text);
                break;
            case LU_TYPE_FLOAT:
                if (std::optional<double> value = ParseFloat(text))
                    record.WriteFloat(*value);
                break;
            default:
                break;
            }
        } catch (const Corvane::Exception&) {
        }
    }
    return true;
}

bool ApplyStoredParameters(IFGSource& source, xercesc::DOMElement* sourceElement)
{
    return ApplyStoredParameters(&source.GetChannelRef(), sourceElement);
}
