#pragma once
// The nodes of a parsed XML tree: elements and their attributes. A tree lives in one
// arena that its root owns: names and values are views into it, and deleting the root
// frees the whole tree at once.
#include <memory>
#include <memory_resource>

#include "app/config/ConfigText.h"

class CXMLElement;

class CXMLNode {
public:
    static constexpr int kPlain = 0;
    static constexpr int kElement = 1;
    static constexpr int kAttribute = 2;

    CXMLNode(int nodeType, CXMLElement* parentElement) : type(nodeType), parent(parentElement) {}
    virtual ~CXMLNode() = default;
    CXMLNode(const CXMLNode&) = delete;
    CXMLNode& operator=(const CXMLNode&) = delete;

    XmlString GetValue() const { return XmlString(value); }

    int type;
    CXMLElement* parent; // not owned; null for the root
    XmlStringView name;  // as written
    XmlStringView value; // an element's text or an attribute's value, decoded
};

// An attribute has nothing beyond the node; its parent is the element that carries it.
class CXMLAttribute : public CXMLNode {
public:
    explicit CXMLAttribute(CXMLElement* owner) : CXMLNode(kAttribute, owner) {}
};
