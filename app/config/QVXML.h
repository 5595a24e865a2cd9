#pragma once
// The system's own XML reader: one root element with attributes, text, CDATA, comments
// and children, after a prolog that is skipped. Any error gives no tree at all.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "app/config/CXMLElement.h"

constexpr size_t kXmlFileCap = 4u << 20;        // Data/SimulatorData.xml and the default
constexpr size_t kSimulatorXmlFileCap = 32u << 20; // Simulator.xml of 10,000 devices is about 9 MiB

// Reads the open descriptor from its current position and parses it. A file that is not
// regular or is larger than cap is refused; the caller closes the descriptor.
std::unique_ptr<CXMLElement> LoadXmlFromFile(int fd, size_t cap = kXmlFileCap);
// Decides the encoding (UTF-16 by its mark, else UTF-8, else GB18030) and parses; the
// text ends at its first NUL.
std::unique_ptr<CXMLElement> LoadXmlFromBuffer(size_t size, const uint8_t* bytes);
// Parses NUL-terminated UTF-16 text.
std::unique_ptr<CXMLElement> ParseXmlDocument(const char16_t* text);

bool IsElementNamed(const CXMLElement* element, XmlStringView name);

// Text primitives, each on a position into NUL-terminated text.
bool MatchXmlToken(const char16_t* literal, const char16_t** position);
// A name is a view into the text.
bool ReadXmlName(const char16_t** position, XmlStringView* name);
XmlString DecodeXmlText(size_t length, const char16_t** position);
// The attribute's parent keeps its name and value.
bool ParseXmlAttribute(const char16_t** position, CXMLAttribute* attribute);
