#pragma once
// A persistent record of Simulator.xml: it writes and reads its own element.
#include "app/config/CXMLElement.h"

class CPasswordProtector;

class CDataObjectBase {
public:
    // Appends the record's element, without line breaks or white space between its parts;
    // false when a password could not be protected (the text is then incomplete).
    virtual bool ToXml(XmlString& out, CPasswordProtector& passwords) const = 0;
    // Fills the record from a parsed element; a child that is absent leaves its field as it
    // was, an absent attribute reads as empty text (so 0 or false).
    virtual bool FromXml(const CXMLElement& element, CPasswordProtector& passwords) = 0;

protected:
    // Owners delete records through their own class.
    ~CDataObjectBase() = default;
};
