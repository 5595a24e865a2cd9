/*
 * Builds XML text by appending to the caller's string, so a document grows in one buffer. Text
 * values pass through the escaper; element names are written as given and must already be valid.
 */
#include "app/config/XmlWrite.h"

void AppendXmlEscaped(XmlString& out, XmlStringView text)
{
    // Start of the run not yet copied. For "a<b" the loop appends "a" and the entity, moves this
    // to 2, and the final append adds "b".
    size_t plain = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] > u'>')
            continue; // every character to escape is at most '>'
        const char16_t* entity;
        switch (text[i]) {
        case u'&': entity = u"&amp;"; break;
        case u'<': entity = u"&lt;"; break;
        case u'>': entity = u"&gt;"; break;
        case u'"': entity = u"&quot;"; break;
        case u'\'': entity = u"&apos;"; break;
        case u'\0': entity = u""; break;
        // Continues the for loop, so the character stays in the pending run.
        default: continue;
        }
        out.append(text.substr(plain, i - plain));
        out.append(entity);
        plain = i + 1;
    }
    out.append(text.substr(plain));
}

void AppendValueElement(XmlString& out, XmlStringView name, XmlStringView text)
{
    out += u'<';
    out += name;
    out += u" value=\"";
    AppendXmlEscaped(out, text);
    out += u"\"/>";
}

void AppendValueElement(XmlString& out, XmlStringView name, int64_t number)
{
    out += u'<';
    out += name;
    out += u" value=\"";
    AppendXmlNumber(out, number);
    out += u"\"/>";
}
