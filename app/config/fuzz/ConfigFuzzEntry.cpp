/*
 * Drives the XML reader, the device configuration reader and the simulator writer with one input,
 * and aborts when they disagree. Input that does not parse ends the run early. Otherwise the tree
 * is walked, read into a block, and sent through three cycles of reading and writing.
 */
#include "ConfigFuzzEntry.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/config/CPasswordProtector.h"
#include "app/config/CSimulatorConfigData.h"
#include "app/config/DeviceConfigFile.h"
#include "app/config/QVXML.h"

namespace {

// Adds up sizes and link checks over the whole tree so that names, values and parent pointers are
// really read.
size_t Walk(const CXMLElement& element)
{
    size_t seen = element.name.size() + element.GetValue().size() + element.GetAttributeValue(u"id").size();
    for (const auto& attribute : element.attributes)
        seen += attribute->name.size() + attribute->value.size() + (attribute->parent == &element);
    for (const CXMLElement* child : element.children)
        seen += Walk(*child) + (child->parent == &element) + IsElementNamed(child, u"Simulator");
    return seen;
}

void Require(bool condition, const char* what)
{
    // A plain function, not assert, so the checks and the calls in their arguments also run in
    // builds with NDEBUG.
    if (!condition) {
        std::fprintf(stderr, "config fuzz: %s\n", what);
        std::abort();
    }
}

// Reads a root into a fresh data object and writes it.
std::string Cycle(const CXMLElement& root, CPasswordProtector& passwords)
{
    // A new object for each cycle keeps values of the previous one from hiding something the
    // writer left out.
    CSimulatorConfigData data;
    data.FromXml(root, passwords, nullptr);
    XmlString document;
    Require(data.ToXml(document, passwords), "a document with the key in memory must be written");
    return EncodeNarrowText(document);
}

std::unique_ptr<CXMLElement> Reparse(const std::string& bytes)
{
    auto root = LoadXmlFromBuffer(bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
    Require(root != nullptr, "the writer's document must read back");
    return root;
}

} // namespace

void ConfigFuzzOne(const uint8_t* data, size_t size)
{
    auto root = LoadXmlFromBuffer(size, data);
    if (!root)
        return;
    // volatile stops the compiler from dropping the walk, whose sum is not used.
    volatile size_t seen = Walk(*root);
    (void)seen;
    DeviceConfigBlock block;
    ParseDeviceConfigRoot(*root, block);

    CPasswordProtector::Key key{};
    // A fixed pattern (1, 8, 15 and so on) gives the same key in each run, so a failing input can
    // be replayed.
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = uint8_t(i * 7 + 1);
    CPasswordProtector passwords(key, nullptr);
    // The first output may differ from the input, as the input can be any XML that parses. From
    // then on the program reads its own output, so the second and third must match.
    const std::string first = Cycle(*root, passwords);
    const std::string second = Cycle(*Reparse(first), passwords);
    const std::string third = Cycle(*Reparse(second), passwords);
    Require(third == second, "after one cycle the bytes must be stable");
}
