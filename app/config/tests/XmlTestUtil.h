/*
 * Bridges the UTF-16 text of the configuration code and the narrow strings in which tests write
 * inputs and expected results, and gives file tests a folder that goes away with its object.
 */
#pragma once
// Helpers of the configuration tests: a tree in one line, UTF-8 literals as UTF-16, and
// a temporary folder.
#include <filesystem>
#include <string>

#include "app/config/ConfigText.h"
#include "app/config/CXMLElement.h"

inline std::string Narrow(XmlStringView text) { return EncodeNarrowText(text); }

// Undecodable bytes give an empty text, not an error.
inline XmlString Wide(const std::string& utf8)
{
    auto decoded = DecodeNarrowText(utf8.data(), utf8.size());
    return decoded ? *decoded : XmlString();
}

// name[attr=value ...]{text}(children), attributes in stored order.
inline std::string DumpTree(const CXMLElement* element)
{
    if (!element)
        return "null";
    std::string out = Narrow(element->name);
    if (!element->attributes.empty()) {
        out += '[';
        for (size_t i = 0; i < element->attributes.size(); ++i) {
            if (i)
                out += ' ';
            out += Narrow(element->attributes[i]->name) + "=" + Narrow(element->attributes[i]->value);
        }
        out += ']';
    }
    out += "{" + Narrow(element->value) + "}";
    // Children follow by recursion in stored order: r with children s and u gives r{}(s{} u{}).
    if (!element->children.empty()) {
        out += '(';
        for (size_t i = 0; i < element->children.size(); ++i)
            out += (i ? " " : "") + DumpTree(element->children[i]);
        out += ')';
    }
    return out;
}

class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "twcfg-XXXXXX").string();
        // mkdtemp replaces the six X in place, hence the mutable pattern; on failure the path
        // stays empty.
        if (mkdtemp(pattern.data()))
            m_path = pattern;
    }
    ~TempFolder()
    {
        std::error_code ec;
        // A test may have taken rights away from the folder, and without them remove_all could not
        // list or empty it. The error code keeps the destructor from throwing.
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(m_path, ec);
    }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};
