/*
 * Turns a simulated device, with its channels, into a Simulator element and back. Device fields
 * become child elements, while each channel is a single Channel element with attributes inside
 * ChannelList. The password is exchanged for its stored form on the way out and opened on the way
 * in, and sealedPassword links the two so an unchanged password keeps its text.
 */
#include "app/config/CSimulatorDeviceObj.h"

#include "app/config/CPasswordProtector.h"
#include "app/config/QVXML.h"
#include "app/config/XmlWrite.h"

bool CSimulatorDeviceObj::ToXml(XmlString& out, CPasswordProtector& passwords) const
{
    // Comes first so that a missing key fails before any part of this element reaches out.
    const XmlString* password = passwords.StoredForm(Password, sealedPassword);
    if (!password)
        return false;
    out += u"<Simulator id=\"";
    AppendXmlNumber(out, id);
    out += u"\">";
    AppendValueElement(out, u"Name", Name);
    AppendValueElement(out, u"DeviceIP", DeviceIP);
    AppendValueElement(out, u"DevicePort", DevicePort);
    AppendValueElement(out, u"UserName", UserName);
    AppendValueElement(out, u"Password", *password);
    AppendValueElement(out, u"EnableRestart", EnableRestart);
    AppendValueElement(out, u"RestartIntervalMin", RestartIntervalMin);
    AppendValueElement(out, u"RestartIntervalMax", RestartIntervalMax);
    // A device without channels gets no ChannelList element, which reads back as an untouched map.
    if (!channels.empty()) {
        out += u"<ChannelList>";
        for (const auto& [key, channel] : channels) {
            out += u"<Channel id=\"";
            AppendXmlNumber(out, channel.id);
            out += u"\" name=\"";
            // The name is free text inside a quoted attribute; unescaped, a quote in it would end
            // the value early.
            AppendXmlEscaped(out, channel.name);
            out += u"\" filter=\"";
            AppendXmlNumber(out, channel.filter);
            out += u"\" avsourceID=\"";
            AppendXmlNumber(out, channel.avsourceID);
            out += u"\"/>";
        }
        out += u"</ChannelList>";
    }
    out += u"</Simulator>";
    return true;
}

bool CSimulatorDeviceObj::FromXml(const CXMLElement& element, CPasswordProtector& passwords)
{
    // Read ahead of the children because the Password branch builds its report name, such as
    // "Simulator 3", from it.
    id = AttributeNumber(element, u"id");
    for (const CXMLElement* child : element.children) {
        const CXMLElement& c = *child;
        if (IsElementNamed(&c, u"Name")) {
            Name = ValueText(c);
        } else if (IsElementNamed(&c, u"DeviceIP")) {
            DeviceIP = ValueText(c);
        } else if (IsElementNamed(&c, u"DevicePort")) {
            DevicePort = ValueNumber(c);
        } else if (IsElementNamed(&c, u"UserName")) {
            UserName = ValueText(c);
        } else if (IsElementNamed(&c, u"Password")) {
            XmlString record = u"Simulator ";
            AppendXmlNumber(record, id);
            Password = passwords.Open(ValueText(c), record, &sealedPassword);
        } else if (IsElementNamed(&c, u"EnableRestart")) {
            EnableRestart = ValueFlag(c);
        } else if (IsElementNamed(&c, u"RestartIntervalMin")) {
            RestartIntervalMin = ValueNumber(c);
        } else if (IsElementNamed(&c, u"RestartIntervalMax")) {
            RestartIntervalMax = ValueNumber(c);
        } else if (IsElementNamed(&c, u"ChannelList")) {
            // Adds to the map without clearing it, so channels already there under other ids
            // remain. Entries with another element name are skipped silently.
            for (const CXMLElement* entry : c.children) {
                if (!IsElementNamed(entry, u"Channel"))
                    continue;
                // Declared inside the loop, so nothing carries over from one channel to the next.
                ChannelInfo channel;
                channel.id = AttributeNumber(*entry, u"id");
                channel.name = entry->GetAttributeValue(u"name");
                channel.filter = AttributeNumber(*entry, u"filter");
                channel.avsourceID = AttributeNumber(*entry, u"avsourceID");
                // The last Channel with a given id wins. Its avsourceID is stored as read, without
                // a check that such a source exists.
                channels[channel.id] = std::move(channel);
            }
        }
    }
    return true;
}
