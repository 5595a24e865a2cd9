/*
 * Builds a tree from NUL-terminated markup by recursive descent, one Parse call per element. The
 * root owns an arena that its descendants reach through the same storage pointer, and nodes, lists
 * and copied text are placed there. While an element is being read, its pieces gather in a
 * per-thread scratch slot for its level; on success they are copied into the arena and the public
 * spans and value are set. Text handed over before parsing lets names and values that lie in it
 * stay views, while decoded text is copied. After a failed Parse, the elements still open have no
 * lists or value.
 */
#include "app/config/CXMLElement.h"

#include <cstring>
#include <functional>
#include <new>
#include <vector>

#include "app/config/QVXML.h"
#include "app/config/XmlScan.h"

namespace {

// What an element collects while it is parsed, before it is copied into the arena at its
// exact size. One per nesting level, reused by every element of that level, so a parse
// allocates little beyond the arena.
struct Scratch {
    std::vector<CXMLElement*> children;
    std::vector<CXMLAttribute*> attributes;
    XmlString value;
};

// Sized once for the deepest document, so a level's slot never moves while it is used.
thread_local std::vector<Scratch> t_scratch;

// The arena takes nothing back until it is released, so a list grown there would leave its
// outgrown copies behind; only the final array is stored.
template <typename T>
std::span<T* const> KeepList(std::pmr::memory_resource* arena, const std::vector<T*>& items)
{
    if (items.empty())
        return {};
    auto* copy = static_cast<T**>(arena->allocate(items.size() * sizeof(T*), alignof(T*)));
    std::memcpy(copy, items.data(), items.size() * sizeof(T*));
    return std::span<T* const>(copy, items.size());
}

} // namespace

struct CXMLElement::Storage {
    std::pmr::monotonic_buffer_resource arena{4096};
    std::unique_ptr<char16_t[]> text;
    XmlStringView adopted;
};

CXMLElement::CXMLElement()
    : CXMLNode(kElement, nullptr), m_ownStorage(std::make_unique<Storage>()), m_storage(m_ownStorage.get())
{
}

// The parent must not be null: its storage pointer, the root's, is passed down. m_ownStorage stays
// empty, so a child whose destructor never runs leaks nothing.
CXMLElement::CXMLElement(CXMLElement* parentElement)
    : CXMLNode(kElement, parentElement), m_storage(parentElement->m_storage)
{
}

// The children live in the arena and own nothing else: releasing the arena frees them.
CXMLElement::~CXMLElement() = default;

void CXMLElement::AdoptText(std::unique_ptr<char16_t[]> text, size_t units)
{
    // The view takes in the terminator at text[units] and stays valid after the move, which hands
    // over the pointer and leaves the characters in place. A second call would free the first
    // buffer under views already made.
    m_storage->adopted = XmlStringView(text.get(), units + 1);
    m_storage->text = std::move(text);
}

XmlStringView CXMLElement::Keep(XmlStringView text)
{
    if (text.empty())
        return {};
    // The built-in comparison of pointers into different buffers is unspecified; std::less_equal
    // gives a total order. With no adopted text the end test fails, so the text is copied.
    const std::less_equal<const char16_t*> notAfter;
    const XmlStringView adopted = m_storage->adopted;
    if (notAfter(adopted.data(), text.data()) && notAfter(text.data() + text.size(), adopted.data() + adopted.size()))
        return text;
    auto* copy = static_cast<char16_t*>(m_storage->arena.allocate(text.size() * sizeof(char16_t), alignof(char16_t)));
    std::memcpy(copy, text.data(), text.size() * sizeof(char16_t));
    return XmlStringView(copy, text.size());
}

CXMLAttribute* CXMLElement::GetAttribute(XmlStringView attributeName) const
{
    for (CXMLAttribute* attribute : attributes) {
        if (EqualsAsciiNoCase(attribute->name, attributeName))
            return attribute;
    }
    return nullptr;
}

XmlString CXMLElement::GetAttributeValue(XmlStringView attributeName) const
{
    return XmlString(GetAttributeView(attributeName));
}

XmlStringView CXMLElement::GetAttributeView(XmlStringView attributeName) const
{
    const CXMLAttribute* attribute = GetAttribute(attributeName);
    // An absent attribute and one with an empty value look the same here; GetAttribute tells them
    // apart.
    return attribute ? attribute->value : XmlStringView();
}

bool CXMLElement::Parse(const char16_t** position, int depth)
{
    if (depth > kMaxDepth)
        return false;
    if (t_scratch.size() < size_t(kMaxDepth))
        t_scratch.resize(size_t(kMaxDepth));
    // depth starts at 1, so depth 256 uses slot 255. The reference is held across the recursive
    // calls below, which use the slots after it.
    Scratch& scratch = t_scratch[size_t(depth) - 1];
    scratch.children.clear();
    scratch.attributes.clear();
    scratch.value.clear();

    XmlStringView written;
    if (!MatchXmlToken(u"<", position) || !ReadXmlName(position, &written))
        return false;
    name = Keep(written);

    // Runs only on the two successful exits. The next element at this level reuses the scratch
    // slot, so everything worth keeping must leave it here.
    auto finish = [this, &scratch] {
        attributes = KeepList(&m_storage->arena, scratch.attributes);
        children = KeepList(&m_storage->arena, scratch.children);
        value = Keep(scratch.value);
        // A huge element's list is not kept for the rest of the thread's life.
        if (scratch.children.capacity() > 65536)
            std::vector<CXMLElement*>().swap(scratch.children);
    };

    while (!MatchXmlToken(u">", position)) {
        if (MatchXmlToken(u"/", position)) {
            finish();
            return MatchXmlToken(u">", position);
        }
        if (**position == 0)
            return false;
        void* place = m_storage->arena.allocate(sizeof(CXMLAttribute), alignof(CXMLAttribute));
        auto* attribute = new (place) CXMLAttribute(this);
        if (!ParseXmlAttribute(position, attribute))
            return false;
        bool replaced = false;
        // A repeated name takes over the earlier entry's place: a=1 b=2 A=3 leaves A=3, b=2. The
        // replaced object simply stays in the arena.
        for (CXMLAttribute*& existing : scratch.attributes) {
            if (EqualsAsciiNoCase(existing->name, attribute->name)) {
                existing = attribute;
                replaced = true;
                break;
            }
        }
        if (!replaced)
            scratch.attributes.push_back(attribute);
    }

    // Before each piece of character data, one blank separates it from the last piece.
    auto join = [&scratch] {
        if (!scratch.value.empty() && scratch.value.back() != u' ')
            scratch.value.push_back(u' ');
    };
    // The end tag "</" name ">", matched without building it.
    auto matchEndTag = [this](const char16_t** p) {
        const char16_t* q = SkipXmlSpace(*p);
        if (q[0] != u'<' || q[1] != u'/')
            return false;
        q += 2;
        // Compared exactly, case included, unlike attribute names.
        for (char16_t c : name) {
            if (*q++ != c)
                return false;
        }
        if (*q != u'>')
            return false;
        *p = q + 1;
        return true;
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
            DecodeXmlTextInto(scratch.value, &p, close);
            *position = close + 3;
        } else if (lt > *position) {
            join();
            const char16_t* p = *position;
            DecodeXmlTextInto(scratch.value, &p, lt);
            if (p != lt)
                return false;
            *position = lt;
        }
        if (matchEndTag(position)) {
            finish();
            return true;
        }
        if (MatchXmlToken(u"<!--", position)) {
            const char16_t* close = FindXmlLiteral(*position, u"-->");
            if (!close)
                return false;
            *position = close + 3;
        } else {
            auto* child = new (m_storage->arena.allocate(sizeof(CXMLElement), alignof(CXMLElement))) CXMLElement(this);
            // A failed child fails the whole parse; its memory goes with the arena.
            if (!child->Parse(position, depth + 1))
                return false;
            scratch.children.push_back(child);
        }
        if (**position == 0)
            return false;
    }
}
