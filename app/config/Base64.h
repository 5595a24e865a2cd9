#pragma once
// Standard base64 with padding, as strict as libsodium's decoder of that variant (no white
// space, the exact padding, zero bits after the last byte), from a table. What it decodes
// here is sealed text, no secret: libsodium's constant-time decoder was a tenth of a load
// of 20,000 passwords.
#include <optional>
#include <vector>

#include "app/config/ConfigText.h"

// The bytes of text, or nullopt when it is not such base64.
std::optional<std::vector<unsigned char>> DecodeBase64(XmlStringView text);
