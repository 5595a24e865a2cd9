#pragma once
// One parsed element: its text, its child elements in document order and its attributes,
// found by name without regard to the case of A-Z.
#include <memory>
#include <memory_resource>
#include <span>

#include "app/config/CXMLNode.h"

class CXMLElement : public CXMLNode {
public:
    // Deeper documents are refused; the system's own files nest four levels.
    static constexpr int kMaxDepth = 256;

    // A root: it owns the arena of its tree.
    CXMLElement();
    // A child, made in its parent's arena; only the tree's root is ever deleted.
    explicit CXMLElement(CXMLElement* parentElement);
    ~CXMLElement() override;

    // A root keeps text[0, units] as long as the tree, so that names and values lying in
    // it are views rather than copies. Before Parse.
    void AdoptText(std::unique_ptr<char16_t[]> text, size_t units);

    // Parses one element at *position into this one and moves past its end tag; depth is
    // this element's nesting level, the root's being 1.
    bool Parse(const char16_t** position, int depth = 1);

    CXMLAttribute* GetAttribute(XmlStringView attributeName) const;
    // Text alive as long as the tree: a view into the adopted text as it is, anything
    // else copied into the tree's arena.
    XmlStringView Keep(XmlStringView text);
    XmlString GetAttributeValue(XmlStringView attributeName) const;
    // The same without a copy: valid as long as the tree.
    XmlStringView GetAttributeView(XmlStringView attributeName) const;

    std::span<CXMLElement* const> children; // in document order
    // One entry per distinct name (A-Z folded); the last of several such names wins.
    // Searched in order: elements carry a handful of attributes.
    std::span<CXMLAttribute* const> attributes;

private:
    struct Storage; // the arena and the adopted text
    std::unique_ptr<Storage> m_ownStorage; // the root's
    Storage* m_storage;
};
