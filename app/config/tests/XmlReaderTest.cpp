/*
 * Feeds documents to the XML reader and compares the resulting trees as one-line text, so a wrong
 * name, value, order or nesting shows up as a string mismatch. A shared table holds inputs with
 * their expected dumps and runs twice, under the locale in force and under a UTF-8 one. Separate
 * tests cover what a dump can't show or a table can't hold well: byte order, attribute lookup,
 * nesting depth, file size, special files and the position of the parsing primitives. The last
 * test takes the text conversions through their block edges.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <fstream>
#include <string>
#include <vector>

#include "app/config/FileTools.h"
#include "app/config/QVXML.h"
#include "XmlTestUtil.h"

namespace {

// The dump is complete before root goes out of scope. A refused document gives a null root, which
// DumpTree turns into "null".
std::string Load(const std::string& bytes)
{
    auto root = LoadXmlFromBuffer(bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
    return DumpTree(root.get());
}

// One row: what labels a failure, tree is the expected DumpTree output, with "null" for input that
// yields no tree. input is a std::string so that it can carry NUL bytes.
struct Case {
    const char* what;
    std::string input;
    const char* tree;
};

// Numeric references are reduced modulo 65536: 65601 is 65536 + 65 and 4294967361 is 2^32 + 65, so
// both give A, as 65 does with its leading zeros. The NUL row passes its length, 9, because the
// constructor from a plain literal would stop at the NUL. The digit 0 is written \x30 since a bare
// 0 after \x93 would be read as part of that escape.
const std::vector<Case>& Cases()
{
    // Built on the first call and kept, so the returned reference stays valid for both runs.
    static const std::vector<Case> cases = {
        {"empty file", "", "null"},
        {"declaration only", "<?xml version=\"1.0\"?>", "null"},
        {"id and ID: one attribute, the last wins", "<a id=\"1\" ID=\"2\"/>", "a[ID=2]{}"},
        {"white space folded, one trailing blank", "<a>  x   y  </a>", "a{x y }"},
        {"text around a child joins with a blank", "<a>x<b/>y</a>", "a{x y}(b{})"},
        {"tab, line feed and carriage return fold too", "<a v=\" x\t\r\ny \"/>", "a[v=x y ]{}"},
        {"entities", "<a>&lt;&#65;&AMP;&nbsp;&foo;</a>", "a{<A& &foo;}"},
        {"named entities in an attribute", "<a v=\"&quot;&apos;&gt;\"/>", "a[v=\"'>]{}"},
        {"a reference takes any number of digits, mod 65536", "<a v=\"&#0000000065;&#65601;&#4294967361;\"/>",
         "a[v=AAA]{}"},
        {"reference without semicolon at the end of a value", "<a v=\"&#65\"/>", "a[v=A]{}"},
        {"reference without semicolon before markup stops the text", "<a>&#65 b</a>", "null"},
        {"characters between digits and semicolon are skipped", "<a>&#65xy;b</a>", "a{Ab}"},
        {"ampersand at the end of a value is dropped", "<a v=\"x&\"/>", "a[v=x]{}"},
        {"hex reference in an attribute", "<a v=\"&#x41;\"/>", "null"},
        {"hex reference cuts a CDATA text", "<a><![CDATA[p &#x41; q]]></a>", "a{p }"},
        {"CDATA decoded like text", "<a><![CDATA[x &amp; y]]></a>", "a{x & y}"},
        {"text directly before CDATA", "<a>t<![CDATA[x]]></a>", "null"},
        {"text directly after CDATA", "<a><![CDATA[x]]>t</a>", "null"},
        {"blanks before CDATA are skipped", "<a>  <![CDATA[x]]></a>", "a{x}"},
        {"prolog skipped", "<?xml version=\"1.0\" encoding=\"x\"?><!--c--><!DOCTYPE a [x]><!--d--><a/>", "a{}"},
        {"lower-case doctype", "<!doctype a><a/>", "null"},
        {"declaration with apostrophes is a processing instruction", "<?xml version='1.0'?><a/>", "a{}"},
        {"processing instructions after the declaration", "<?xml version=\"1.0\"?><?xml b?><?xml c?><a/>", "a{}"},
        {"comment between two instructions", "<?xml version=\"1.0\"?><?xml a?><!--c--><?xml b?><a/>", "null"},
        {"other processing instruction", "<?php x?><a/>", "null"},
        {"unterminated comment", "<!--x<a/>", "null"},
        {"unterminated declaration", "<?xml version=\"1.0\"<a/>", "null"},
        {"two roots give the first", "<a/><b/>", "a{}"},
        {"whatever follows the root is ignored", "<a/>&#x; <", "a{}"},
        {"end tag in other case", "<a></A>", "null"},
        {"unquoted value", "<a v=1/>", "null"},
        {"unterminated value", "<a v=\"1/>", "null"},
        {"apostrophe quotes", "<a v='x\"y'/>", "a[v=x\"y]{}"},
        {"full stop in a name", "<a.b/>", "null"},
        {"letters, digits, hyphens, colons, underscores", "<1a-b:c_d x:y=\"1\"/>", "1a-b:c_d[x:y=1]{}"},
        {"cut off in the end tag", "<a></a", "null"},
        {"missing end tag", "<a><b></b>", "null"},
        {"comment inside an element", "<a>x<!--c-->y</a>", "a{x y}"},
        {"nested children", "<r><s><t>v</t></s><u/></r>", "r{}(s{}(t{v}) u{})"},
        {"a NUL ends the text", std::string("<a>x\0</a>", 9), "null"},
        {"text at the end of the document", "<a>x", "null"},
        {"non-ASCII letters are no name characters", "<\xE5\x90\x8D/>", "null"},
        {"UTF-8 mark skipped", "\xEF\xBB\xBF<a v=\"\xE9\x80\x9A\xE9\x81\x93\x30\"/>",
         "a[v=\xE9\x80\x9A\xE9\x81\x93\x30]{}"},
        {"GB18030 when the bytes are not UTF-8", "<a v=\"\xCD\xA8\xB5\xC0\x30\"/>", "a[v=\xE9\x80\x9A\xE9\x81\x93\x30]{}"},
        {"neither UTF-8 nor GB18030", "<a v=\"\xCD\"/>", "null"},
    };
    return cases;
}

// Encodes a document as UTF-16 behind a byte-order mark. '<' (003C) becomes 00 3C in big-endian
// order and 3C 00 in little-endian order; a character above FFFF goes out as two units, high
// surrogate first.
std::string Utf16(const std::string& utf8, bool bigEndian)
{
    const XmlString text = Wide(utf8);
    std::string out = bigEndian ? std::string("\xFE\xFF") : std::string("\xFF\xFE");
    for (char16_t c : text) {
        const char hi = char(c >> 8), lo = char(c & 0xFF);
        // The braces build a string of exactly two chars, so a zero half is kept.
        out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
    }
    return out;
}

// EXPECT rather than ASSERT: a failing row doesn't hide the rows after it.
void RunTable()
{
    for (const Case& c : Cases())
        EXPECT_EQ(Load(c.input), c.tree) << c.what;
}

// Nested(2) is <e><e></e></e>: depth counts the elements, the root included.
std::string Nested(int depth)
{
    std::string s;
    for (int i = 0; i < depth; ++i)
        s += "<e>";
    for (int i = 0; i < depth; ++i)
        s += "</e>";
    return s;
}

} // namespace

TEST(XmlReader, TableOfDocuments)
{
    RunTable();
}

// The C library's character classes and case mapping follow the locale, so a reader that leaned on
// them could give other trees here.
TEST(XmlReader, TableGivesTheSameTreesUnderAUtf8Locale)
{
    // Copied because the string setlocale returns may be overwritten by the next call.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    // A failed setlocale leaves the locale as it was, so leaving the test here needs no restore.
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    RunTable();
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(XmlReader, BothUtf16MarksGiveTheSameTree)
{
    // One character takes a single UTF-16 unit and one needs a surrogate pair, so swapped bytes or
    // units would show.
    const std::string doc = "<r a=\"\xE9\x80\x9A\">x<c/>\xF0\x9F\x98\x80</r>";
    const std::string expected = "r[a=\xE9\x80\x9A]{x \xF0\x9F\x98\x80}(c{})";
    EXPECT_EQ(Load(Utf16(doc, true)), expected);
    EXPECT_EQ(Load(Utf16(doc, false)), expected);
    EXPECT_EQ(Load(Utf16(doc, false) + "x"), expected) << "an odd last byte is ignored";
    // Adds a NUL unit and a single byte: the NUL comes after the root and changes nothing, and the
    // '<' has no second half.
    std::string withNul = Utf16(doc, false) + std::string("\0\0<", 3);
    EXPECT_EQ(Load(withNul), expected);
}

TEST(XmlReader, AttributesFoundWithoutRegardToCase)
{
    const std::string doc = "<a id=\"1\" ID=\"2\"/>";
    auto root = LoadXmlFromBuffer(doc.size(), reinterpret_cast<const uint8_t*>(doc.data()));
    ASSERT_TRUE(root);
    // Each spelling finds the one attribute left, which has the value and the spelling of the last
    // duplicate.
    for (const char16_t* name : {u"id", u"Id", u"ID"}) {
        ASSERT_NE(root->GetAttribute(name), nullptr);
        EXPECT_EQ(root->GetAttributeValue(name), u"2");
        EXPECT_EQ(root->GetAttribute(name)->name, u"ID");
        EXPECT_EQ(root->GetAttribute(name)->parent, root.get());
    }
    // A missing attribute is a null pointer from one lookup and an empty text from the other.
    EXPECT_EQ(root->GetAttribute(u"missing"), nullptr);
    EXPECT_EQ(root->GetAttributeValue(u"missing"), u"");
    EXPECT_TRUE(IsElementNamed(root.get(), u"A"));
    EXPECT_FALSE(IsElementNamed(nullptr, u"a"));
}

// 256 nested elements are the last depth accepted, 257 the first refused. 100000 checks that a
// depth where unbounded recursion could exhaust the stack still ends in a plain null root.
TEST(XmlReader, DepthOf256IsReadAndDeeperIsRefused)
{
    EXPECT_NE(Load(Nested(256)), "null");
    EXPECT_EQ(Load(Nested(257)), "null");
    EXPECT_EQ(Load(Nested(100000)), "null");
}

TEST(XmlReader, FileOfTheCapIsReadOneByteMoreIsNot)
{
    TempFolder folder;
    const auto path = folder.path() / "big.xml";
    for (size_t size : {kXmlFileCap, kXmlFileCap + 1}) {
        // The document takes 8 bytes and blanks fill the rest. What follows the root is ignored,
        // so the two files differ for the reader in size alone.
        std::string bytes = "<a>x</a>";
        bytes.resize(size, ' ');
        // The temporary stream is flushed and closed at the end of this statement, before the file
        // is opened for reading. The second round truncates the first round's content.
        std::ofstream(path, std::ios::binary) << bytes;
        UniqueFd fd = OpenForReading(path);
        ASSERT_TRUE(fd.valid());
        auto root = LoadXmlFromFile(fd.get());
        EXPECT_EQ(root != nullptr, size == kXmlFileCap) << size;
        // A fresh descriptor starts at offset 0, whatever the first load did to the other one. The
        // larger cap accepts both sizes.
        UniqueFd again = OpenForReading(path);
        EXPECT_NE(LoadXmlFromFile(again.get(), kSimulatorXmlFileCap), nullptr);
    }
}

// Opening a FIFO for reading normally waits for a writer, and there is none here, so a blocking
// open would hang the test.
TEST(XmlReader, NonRegularFilesAreRefusedWithoutBlocking)
{
    TempFolder folder;
    const auto fifo = folder.path() / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    UniqueFd fd = OpenForReading(fifo);
    ASSERT_TRUE(fd.valid());
    EXPECT_EQ(LoadXmlFromFile(fd.get()), nullptr);
    UniqueFd dir = OpenForReading(folder.path());
    EXPECT_EQ(LoadXmlFromFile(dir.get()), nullptr);
    EXPECT_EQ(LoadXmlFromFile(-1), nullptr);
}

TEST(XmlReader, PrimitivesLeaveThePositionOnFailure)
{
    const char16_t* text = u"  <b";
    const char16_t* p = text;
    // A failed match also gives back the blanks it passed; a successful one consumes them, so two
    // blanks and '<' end at text + 3.
    EXPECT_FALSE(MatchXmlToken(u"<a", &p));
    EXPECT_EQ(p, text);
    EXPECT_TRUE(MatchXmlToken(u"<", &p));
    EXPECT_EQ(p, text + 3);
    XmlStringView name;
    const char16_t* dot = u" .x";
    p = dot;
    // A full stop is no name character, so no name is read and the blank before it is given back.
    EXPECT_FALSE(ReadXmlName(&p, &name));
    EXPECT_EQ(p, dot);
    const char16_t* range = u"a &#x1;";
    p = range;
    // The text before the refused reference is still returned. The blank has index 1, the
    // ampersand 2, the number sign 3 and the x 4.
    EXPECT_EQ(DecodeXmlText(7, &p), u"a ");
    EXPECT_EQ(p, range + 4) << "stops on the character after the number sign";
}

// The conversions copy ASCII sixteen at a time through a 4096-byte buffer: one other
// character at every offset around those edges, each way.
TEST(ConfigText, OneNonAsciiCharacterAtEveryOffsetAroundTheBlockEdges)
{
    struct Kind {
        XmlString wide;
        std::string narrow;
    };
    // These take two, three and four bytes in UTF-8; the four-byte one is two units in UTF-16.
    const Kind kinds[] = {
        {u"\u00E9", "\xC3\xA9"},
        {u"\u901A", "\xE9\x80\x9A"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},
        {XmlString(1, char16_t(0xD800)), "?"}, // a lone surrogate
    };
    // 40 is two blocks of sixteen and a remainder of eight. 4120 is 4096 + 24, so its last
    // offsets, 4080 to 4120, cross the buffer edge.
    for (const size_t length : {size_t(40), size_t(4120)}) {
        for (const Kind& kind : kinds) {
            std::vector<size_t> offsets;
            for (size_t at = 0; at < 40; ++at)
                offsets.push_back(at);
            for (size_t at = length - 40; at <= length; ++at)
                offsets.push_back(at);
            for (const size_t at : offsets) {
                // Different letters before and after the character, so a lost, repeated or moved
                // block changes the result.
                const XmlString wide = XmlString(at, u'a') + kind.wide + XmlString(length - at, u'b');
                const std::string narrow = std::string(at, 'a') + kind.narrow + std::string(length - at, 'b');
                ASSERT_EQ(EncodeNarrowText(wide), narrow) << "length " << length << ", at " << at;
                // The question mark has replaced the surrogate for good, so decoding can't give
                // wide back.
                if (kind.narrow == "?")
                    continue;
                const auto back = DecodeNarrowText(narrow.data(), narrow.size());
                ASSERT_TRUE(back) << "length " << length << ", at " << at;
                ASSERT_EQ(*back, wide) << "length " << length << ", at " << at;
            }
        }
    }
    // 33 letters put the bad byte behind two full blocks of sixteen, where a check of the start
    // alone would miss it.
    const std::string invalid = std::string(33, 'a') + "\xFF" + std::string(20, 'b');
    EXPECT_FALSE(DecodeNarrowText(invalid.data(), invalid.size())) << "neither UTF-8 nor GB18030";
}
