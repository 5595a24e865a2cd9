#include "app/config/QVXML.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "app/config/XmlScan.h"

bool IsElementNamed(const CXMLElement* element, XmlStringView name)
{
    return element && EqualsAsciiNoCase(element->name, name);
}

bool MatchXmlToken(const char16_t* literal, const char16_t** position)
{
    const char16_t* p = SkipXmlSpace(*position);
    if (*p == 0)
        return false;
    size_t i = 0;
    for (; literal[i]; ++i) {
        // A NUL in the text differs from every literal character, so this stops at the end.
        if (p[i] != literal[i])
            return false;
    }
    *position = p + i;
    return true;
}

bool ReadXmlName(const char16_t** position, XmlStringView* name)
{
    const char16_t* start = SkipXmlSpace(*position);
    const char16_t* p = start;
    while (IsXmlNameChar(*p))
        ++p;
    if (p == start)
        return false;
    *name = XmlStringView(start, size_t(p - start));
    *position = p;
    return true;
}

XmlString DecodeXmlText(size_t length, const char16_t** position)
{
    XmlString out;
    DecodeXmlTextInto(out, position, *position + length);
    return out;
}

bool ParseXmlAttribute(const char16_t** position, CXMLAttribute* attribute)
{
    XmlStringView written;
    if (!ReadXmlName(position, &written) || !MatchXmlToken(u"=", position))
        return false;
    for (const char16_t* quote : {u"\"", u"'"}) {
        if (!MatchXmlToken(quote, position))
            continue;
        const char16_t* close = FindXmlChar(*position, quote[0]);
        if (!close)
            return false;
        thread_local XmlString decoded; // reused: values are copied into the tree's arena
        decoded.clear();
        const XmlStringView raw(*position, size_t(close - *position));
        DecodeXmlTextInto(decoded, position, close);
        if (!MatchXmlToken(quote, position))
            return false;
        attribute->name = attribute->parent->Keep(written);
        // Most values decode to themselves: then the tree can keep a view of its text.
        attribute->value = attribute->parent->Keep(raw == XmlStringView(decoded) ? raw : XmlStringView(decoded));
        return true;
    }
    return false;
}

namespace {

std::unique_ptr<CXMLElement> ParseDocument(const char16_t* text, std::unique_ptr<CXMLElement> root)
{
    try {
        const char16_t* p = text;
        auto skipPast = [&p](const char16_t* terminator) {
            const char16_t* end = FindXmlLiteral(p, terminator);
            if (!end)
                return false;
            p = end + std::char_traits<char16_t>::length(terminator);
            return true;
        };
        // The declaration counts only with a quotation mark right after "version=".
        const char16_t* look = p;
        if (MatchXmlToken(u"<?xml version=", &look) && *look == u'"') {
            p = look;
            if (!skipPast(u"?>"))
                return nullptr;
        }
        while (MatchXmlToken(u"<!--", &p)) {
            if (!skipPast(u"-->"))
                return nullptr;
        }
        while (MatchXmlToken(u"<?xml", &p)) {
            if (!skipPast(u"?>"))
                return nullptr;
        }
        if (MatchXmlToken(u"<!DOCTYPE", &p) && !skipPast(u">"))
            return nullptr;
        while (MatchXmlToken(u"<!--", &p)) {
            if (!skipPast(u"-->"))
                return nullptr;
        }
        if (!root->Parse(&p))
            return nullptr;
        return root;
    } catch (...) {
        return nullptr;
    }
}

} // namespace

std::unique_ptr<CXMLElement> ParseXmlDocument(const char16_t* text)
{
    if (!text)
        return nullptr;
    try {
        return ParseDocument(text, std::make_unique<CXMLElement>());
    } catch (...) {
        return nullptr;
    }
}

std::unique_ptr<CXMLElement> LoadXmlFromBuffer(size_t size, const uint8_t* bytes)
{
    if (!bytes)
        return nullptr;
    try {
        // Never more units than bytes, plus the terminating NUL; left uninitialised, as
        // every unit the parser reads is written first.
        auto text = std::make_unique_for_overwrite<char16_t[]>(size + 1);
        size_t units = 0;
        if (size >= 2 && ((bytes[0] == 0xFE && bytes[1] == 0xFF) || (bytes[0] == 0xFF && bytes[1] == 0xFE))) {
            const bool bigEndian = bytes[0] == 0xFE;
            units = size / 2 - 1; // an odd last byte is ignored
            const uint8_t* p = bytes + 2;
            if (bigEndian) {
                for (size_t i = 0; i < units; ++i)
                    text[i] = char16_t((p[2 * i] << 8) | p[2 * i + 1]);
            } else {
                std::memcpy(text.get(), p, units * 2); // x86-64 is little-endian
            }
        } else {
            size_t skip = (size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) ? 3 : 0;
            const char* start = reinterpret_cast<const char*>(bytes) + skip;
            size_t length = size - skip;
            // A NUL byte is a NUL character in both UTF-8 and GB18030.
            if (const void* nul = std::memchr(start, 0, length))
                length = size_t(static_cast<const char*>(nul) - start);
            const auto decoded = DecodeNarrowTextInto(start, length, text.get());
            if (!decoded)
                return nullptr;
            units = *decoded;
        }
        text[units] = 0; // a NUL within the units ends the text there, as it should
        // The tree keeps the text: its names and most of its values are views into it.
        auto root = std::make_unique<CXMLElement>();
        const char16_t* start = text.get();
        root->AdoptText(std::move(text), units);
        return ParseDocument(start, std::move(root));
    } catch (...) {
        return nullptr;
    }
}

std::unique_ptr<CXMLElement> LoadXmlFromFile(int fd, size_t cap)
{
    struct stat st {};
    // Anything but a regular file (a FIFO, a device) could block or never end.
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 || uint64_t(st.st_size) > cap)
        return nullptr;
    try {
        std::vector<uint8_t> block(size_t(st.st_size));
        size_t got = 0;
        while (got < block.size()) {
            const ssize_t n = read(fd, block.data() + got, block.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return nullptr;
            if (n == 0)
                break;
            got += size_t(n);
        }
        return LoadXmlFromBuffer(got, block.data());
    } catch (...) {
        return nullptr;
    }
}
