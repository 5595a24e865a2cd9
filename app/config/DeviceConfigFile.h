#pragma once
// Reads Data/SimulatorData.xml into the audio/video configuration record that every
// simulated device reports. Nothing is reported: what the file does not fill stays as it
// was (0 in the zeroed block the manager passes).
#include <filesystem>
#include <vector>

#include "app/config/CXMLElement.h"
#include "device/DeviceConfigBlock.h"

// The result of the last "newConfig" or "clrConfig" part read; false without a file,
// without a document or without such a part.
bool LoadDeviceConfigFile(const std::filesystem::path& path, DeviceConfigBlock& block);
// The same on a parsed document; the root's own name is not examined.
bool ParseDeviceConfigRoot(const CXMLElement& root, DeviceConfigBlock& block);

// Tokens of text between delimiters; runs of delimiters count as one, none is empty.
std::vector<XmlString> SplitString(XmlStringView text, char16_t delimiter);
