/*
 * Fills the device configuration block from an XML tree by walking constant tables that tie each
 * element name to a byte offset and a way of converting its text. The loader parses the file and
 * hands over the root, whose children select one of two tables. A table's records nest further
 * tables, so ParseFields and ParseField call each other down to single values. Each write goes
 * straight into the caller's block, so values stored before a false result stay there.
 */
#include "app/config/DeviceConfigFile.h"

#include <span>

#include "app/config/FileTools.h"
#include "app/config/QVXML.h"
#include "tools/ByteOrder.h"

namespace {

// Tells ParseField how to turn an element into bytes; Record alone takes its content from child
// elements instead of the element's text.
enum class Kind {
    Byte,
    Word,
    Dword,
    ImgQlty,     // bits 0-6 of the byte
    ImgQltyType, // bit 7 of the byte
    CharList,    // comma list: the low byte of each token's first character
    NumberList,  // comma list of numbers, a byte each
    Record,      // children laid out by `layout`, repeated `count` times `stride` apart
};

// One row of a layout table. The tables are the sole source of offsets and counts, so a row must
// keep offset + (count - 1) * stride plus the width of its data inside the enclosing record or
// block.
struct Field {
    const char16_t* name;
    int offset; // within the enclosing record, or the block for the two parts
    Kind kind;
    int count = 1;
    int stride = 0;
    std::span<const Field> layout = {};
};

constexpr Field kEncodeOption[] = {
    {u"ImageSize", 0, Kind::Byte},      {u"BitRateControl", 1, Kind::Byte}, {u"ImgQlty", 2, Kind::ImgQlty},
    {u"ImgQltyType", 2, Kind::ImgQltyType}, {u"Frames", 3, Kind::Byte},  {u"AVEnable", 4, Kind::Byte},
    {u"IFrameInterval", 5, Kind::Byte}, {u"usBitRate", 6, Kind::Word},
};
// Distance between repeated options; it has to reach past usBitRate, which fills bytes 6 and 7.
constexpr int kEncodeOptionSize = 8;

constexpr Field kCoverRect[] = {
    {u"left", 0, Kind::Dword}, {u"top", 4, Kind::Dword}, {u"right", 8, Kind::Dword}, {u"bottom", 12, Kind::Dword},
};

constexpr Field kTitleOsd[] = {
    {u"TitlefgRGBA", 0, Kind::Dword}, {u"TitlebgRGBA", 4, Kind::Dword}, {u"TitleLeft", 8, Kind::Word},
    {u"TitleTop", 10, Kind::Word},    {u"TitleRight", 12, Kind::Word},  {u"TitleBottom", 14, Kind::Word},
    {u"TitleEnable", 16, Kind::Byte}, {u"ExtFuncMask", 17, Kind::Byte},
};

constexpr Field kColorTimeSection[] = {
    {u"StartHour", 0, Kind::Byte}, {u"StartMin", 1, Kind::Byte}, {u"StartSec", 2, Kind::Byte},
    {u"EndHour", 3, Kind::Byte},   {u"EndMin", 4, Kind::Byte},   {u"EndSec", 5, Kind::Byte},
    {u"State", 6, Kind::Byte},
};

constexpr Field kColorSector[] = {
    {u"Sector", 0, Kind::Record, 1, 0, kColorTimeSection},
    {u"Brightness", 8, Kind::Byte}, {u"Contrast", 9, Kind::Byte}, {u"Saturation", 10, Kind::Byte},
    {u"Hue", 11, Kind::Byte},       {u"Gain", 12, Kind::Byte},    {u"Gamma", 13, Kind::Byte},
};
// Two sectors from offset 188 take bytes 188-203 and 204-219. The table ends at byte 13 of a
// sector, so bytes 14 and 15 keep their old content, as does byte 7 after the time section.
constexpr int kColorSectorSize = 16;

// Bytes 0-179 of the block.
constexpr Field kNewConfig[] = {
    {u"CapVersion", 0, Kind::CharList, 8},
    {u"MainOption", 8, Kind::Record, 3, kEncodeOptionSize, kEncodeOption},
    {u"AssiOption", 32, Kind::Record, 3, kEncodeOptionSize, kEncodeOption},
    {u"Compression", 56, Kind::Byte},
    {u"alignres", 58, Kind::NumberList, 2},
    {u"Cover", 60, Kind::Record, 1, 0, kCoverRect},
    {u"TimeTitle", 76, Kind::Record, 1, 0, kTitleOsd},
    {u"ChannelTitle", 96, Kind::Record, 1, 0, kTitleOsd},
    {u"SnapOption", 116, Kind::Record, 2, kEncodeOptionSize, kEncodeOption},
    {u"PicTimeInterval", 132, Kind::Word},
    {u"Volume", 134, Kind::Byte},
    {u"VolumeEnable", 135, Kind::Byte},
    {u"Noise", 136, Kind::Byte},
    {u"Mode", 137, Kind::Byte},
    {u"AudioCompression", 138, Kind::Byte},
    {u"H264Profile", 139, Kind::Byte},
    {u"AssiCompression", 140, Kind::NumberList, 3},
    {u"PicIntervalHour", 143, Kind::Byte},
    {u"TrigPicIntervalSecond", 144, Kind::Dword},
};

// Bytes 180-219 of the block.
constexpr Field kClrConfig[] = {
    {u"ColorVersion", 180, Kind::CharList, 8},
    {u"Color", 188, Kind::Record, 2, kColorSectorSize, kColorSector},
};

// Declared early because records recurse through it. The depth is bounded by the nesting of the
// tables, not by that of the document.
bool ParseFields(const CXMLElement& record, uint8_t* base, std::span<const Field> layout, bool* lastResult);

// Sets one field from its element; the result is the element's own.
bool ParseField(const CXMLElement& element, uint8_t* base, const Field& field)
{
    uint8_t* p = base + field.offset;
    switch (field.kind) {
    case Kind::Record: {
        bool any = false;
        // The same children are read again for each repeat, so all copies get equal values: one
        // MainOption element fills the options at 8, 16 and 24. The copies also agree on whether a
        // child was recognised, so keeping the last answer is enough.
        for (int i = 0; i < field.count; ++i) {
            bool last = false;
            any = ParseFields(element, p + i * field.stride, field.layout, &last);
        }
        return any;
    }
    case Kind::CharList:
    case Kind::NumberList: {
        const auto tokens = SplitString(element.value, u',');
        // Surplus tokens are ignored and missing ones leave their bytes as they were. Tokens are
        // never empty, which makes reading the first character valid; it also means that "1,,2"
        // fills the first two bytes, not the first and third.
        for (size_t i = 0; i < tokens.size() && i < size_t(field.count); ++i)
            p[i] = field.kind == Kind::CharList ? uint8_t(tokens[i][0]) : uint8_t(ParseXmlNumber(tokens[i]));
        return true;
    }
    default:
        break;
    }
    // Numbers keep their low-order bytes in the field's width.
    const int32_t value = ParseXmlNumber(element.value);
    switch (field.kind) {
    case Kind::Byte: *p = uint8_t(value); break;
    case Kind::Word: putU16(p, uint16_t(value)); break;
    case Kind::Dword: putU32(p, uint32_t(value)); break;
    // This field and the next share one byte, and each keeps the other's bits, so their order in
    // the document does not matter. With 0x80 in the byte, a value of 5 gives 0x85.
    case Kind::ImgQlty: *p = uint8_t((*p & 0x80) | (value & 0x7F)); break;
    case Kind::ImgQltyType: *p = uint8_t((*p & 0x7F) | ((value & 1) << 7)); break;
    default: break;
    }
    return true;
}

// Whether the record held a recognised child; *lastResult is the last such child's result.
bool ParseFields(const CXMLElement& record, uint8_t* base, std::span<const Field> layout, bool* lastResult)
{
    bool any = false;
    // Children are taken in document order, so a repeated element overwrites the earlier one and
    // also decides the last result. Unknown names are passed over, and names match without regard
    // to ASCII case.
    for (const CXMLElement* child : record.children) {
        for (const Field& field : layout) {
            if (IsElementNamed(child, field.name)) {
                *lastResult = ParseField(*child, base, field);
                any = true;
                break;
            }
        }
    }
    return any;
}

} // namespace

std::vector<XmlString> SplitString(XmlStringView text, char16_t delimiter)
{
    std::vector<XmlString> tokens;
    size_t start = 0;
    // The bound includes text.size(), so a trailing delimiter leads to one more round that finds
    // an empty token and drops it. The step to end + 1 then passes the size and ends the loop.
    while (start <= text.size()) {
        size_t end = text.find(delimiter, start);
        if (end == XmlStringView::npos)
            end = text.size();
        if (end > start)
            tokens.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return tokens;
}

bool ParseDeviceConfigRoot(const CXMLElement& root, DeviceConfigBlock& block)
{
    bool result = false;
    for (const CXMLElement* child : root.children) {
        std::span<const Field> part;
        if (IsElementNamed(child, u"newConfig"))
            part = kNewConfig;
        else if (IsElementNamed(child, u"clrConfig"))
            part = kClrConfig;
        else
            continue;
        bool last = false;
        // Each part replaces the result of the one before. It is false when the part has no
        // recognised child, or when its last recognised child is a record without one.
        result = ParseFields(*child, block.bytes, part, &last) && last;
    }
    return result;
}

bool LoadDeviceConfigFile(const std::filesystem::path& path, DeviceConfigBlock& block)
{
    std::unique_ptr<CXMLElement> root;
    {
        // The inner scope closes the descriptor as soon as the tree is built, before the block is
        // touched.
        UniqueFd fd = OpenForReading(path);
        if (!fd.valid())
            return false;
        root = LoadXmlFromFile(fd.get(), kXmlFileCap);
    }
    return root && ParseDeviceConfigRoot(*root, block);
}
