#pragma once
// One parsed element: its text, its child elements in document order and its attributes,
// found by name without regard to the case of A-Z.
#include <memory>
#include <vector>

#include "app/config/CXMLNode.h"

class CXMLElement : public CXMLNode {
public:
    // Deeper documents are refused; the system's own files nest four levels.
    static constexpr int kMaxDepth = 256;

    explicit CXMLElement(CXMLElement* parentElement = nullptr) : CXMLNode(kElement, parentElement) {}

    // Parses one element at *position into this one and moves past its end tag; depth is
    // this element's nesting level, the root's being 1.
    bool Parse(const char16_t** position, int depth = 1);

    CXMLAttribute* GetAttribute(XmlStringView attributeName) const;
    XmlString GetAttributeValue(XmlStringView attributeName) const;

    std::vector<std::unique_ptr<CXMLElement>> children;
    // One entry per distinct name (A-Z folded); the last of several such names wins. A
    // vector searched in order: elements carry a handful of attributes, and a hash map per
    // element would be most of the tree's memory.
    std::vector<std::unique_ptr<CXMLAttribute>> attributes;
};
