#pragma once
// Pieces of the Simulator.xml writer, and the matching value readers.
#include <cstdint>

#include "app/config/CXMLElement.h"

// text with & < > " ' as entity references. NULs are left out: the reader's text ends at
// the first one, so a NUL in a name would make the whole file unreadable.
void AppendXmlEscaped(XmlString& out, XmlStringView text);
// <name value="text"/>
void AppendValueElement(XmlString& out, XmlStringView name, XmlStringView text);
// <name value="%d"/>
void AppendValueElement(XmlString& out, XmlStringView name, int64_t number);

// The "value" attribute of a child element, as text, number and flag.
inline XmlString ValueText(const CXMLElement& element) { return element.GetAttributeValue(u"value"); }
inline int32_t ValueNumber(const CXMLElement& element) { return ParseXmlNumber(element.GetAttributeView(u"value")); }
inline bool ValueFlag(const CXMLElement& element) { return ValueNumber(element) != 0; }
inline int32_t AttributeNumber(const CXMLElement& element, XmlStringView name)
{
    return ParseXmlNumber(element.GetAttributeView(name));
}
