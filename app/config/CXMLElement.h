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

    // Parses one element at *position into this one and moves past its end tag; depth is
    // this element's nesting level, the root's being 1.
    bool Parse(const char16_t** position, int depth = 1);

    CXMLAttribute* GetAttribute(XmlStringView attributeName) const;
    // A copy of text in the tree's arena, alive as long as the tree.
    XmlStringView Keep(XmlStringView text);
    XmlString GetAttributeValue(XmlStringView attributeName) const;
    // The same without a copy: valid as long as the tree.
    XmlStringView GetAttributeView(XmlStringView attributeName) const;

    std::span<CXMLElement* const> children; // in document order
    // One entry per distinct name (A-Z folded); the last of several such names wins.
    // Searched in order: elements carry a handful of attributes.
    std::span<CXMLAttribute* const> attributes;

private:
    std::unique_ptr<std::pmr::monotonic_buffer_resource> m_ownArena; // the root's
    std::pmr::memory_resource* m_arena;
};
