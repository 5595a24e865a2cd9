#pragma once
// The nodes of a parsed XML tree: elements and their attributes.
#include "app/config/ConfigText.h"

class CXMLElement;

class CXMLNode {
public:
    static constexpr int kPlain = 0;
    static constexpr int kElement = 1;
    static constexpr int kAttribute = 2;

    explicit CXMLNode(int nodeType, CXMLElement* parentElement = nullptr) : type(nodeType), parent(parentElement) {}
    virtual ~CXMLNode() = default;
    CXMLNode(const CXMLNode&) = delete;
    CXMLNode& operator=(const CXMLNode&) = delete;

    XmlString GetValue() const { return value; }

    int type;
    CXMLElement* parent; // not owned; null for the root
    XmlString name;      // as written
    XmlString value;     // an element's text or an attribute's value, decoded
};

// An attribute has nothing beyond the node; its parent is the element that carries it.
class CXMLAttribute : public CXMLNode {
public:
    explicit CXMLAttribute(CXMLElement* owner) : CXMLNode(kAttribute, owner) {}
};
