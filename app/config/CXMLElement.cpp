#include "app/config/CXMLElement.h"

#include "app/config/QVXML.h"
#include "app/config/XmlScan.h"

CXMLAttribute* CXMLElement::GetAttribute(XmlStringView attributeName) const
{
    for (const auto& attribute : attributes) {
        if (EqualsAsciiNoCase(attribute->name, attributeName))
            return attribute.get();
    }
    return nullptr;
}

XmlString CXMLElement::GetAttributeValue(XmlStringView attributeName) const
{
    const CXMLAttribute* attribute = GetAttribute(attributeName);
    return attribute ? attribute->value : XmlString();
}

bool CXMLElement::Parse(const char16_t** position, int depth)
{
    if (depth > kMaxDepth)
        return false;
    if (!MatchXmlToken(u"<", position) || !ReadXmlName(position, &name))
        return false;

    while (!MatchXmlToken(u">", position)) {
        if (MatchXmlToken(u"/", position))
            return MatchXmlToken(u">", position);
        if (**position == 0)
            return false;
        auto attribute = std::make_unique<CXMLAttribute>(this);
        if (!ParseXmlAttribute(position, attribute.get()))
            return false;
        bool replaced = false;
        for (auto& existing : attributes) {
            if (EqualsAsciiNoCase(existing->name, attribute->name)) {
                existing = std::move(attribute);
                replaced = true;
                break;
            }
        }
        if (!replaced)
            attributes.push_back(std::move(attribute));
    }

    XmlString endTag = u"</";
    endTag += name;
    endTag += u'>';
    // Before each piece of character data, one blank separates it from the last piece.
    auto join = [this] {
        if (!value.empty() && value.back() != u' ')
            value.push_back(u' ');
    };
    for (;;) {
        if (**position == 0)
            return false;
        const char16_t* lt = FindXmlChar(*position, u'<');
        if (!lt)
            return false;
        if (MatchXmlToken(u"<![CDATA[", position)) {
            const char16_t* close = FindXmlLiteral(*position, u"]]>");
            if (!close)
                return false;
            join();
            const char16_t* p = *position;
            DecodeXmlTextInto(value, &p, close);
            *position = close + 3;
        } else if (lt > *position) {
            join();
            const char16_t* p = *position;
            DecodeXmlTextInto(value, &p, lt);
            if (p != lt)
                return false;
            *position = lt;
        }
        if (MatchXmlToken(endTag.c_str(), position))
            return true;
        if (MatchXmlToken(u"<!--", position)) {
            const char16_t* close = FindXmlLiteral(*position, u"-->");
            if (!close)
                return false;
            *position = close + 3;
        } else {
            auto child = std::make_unique<CXMLElement>(this);
            if (!child->Parse(position, depth + 1))
                return false;
            children.push_back(std::move(child));
        }
        if (**position == 0)
            return false;
    }
}
