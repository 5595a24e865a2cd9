/*
 * Turns a video source record into an AVSource element and back. The two attributes identify the
 * record and each other field is a child element. The password passes through CPasswordProtector
 * in both directions, with sealedPassword carrying its stored form from reading to the next write.
 */
#include "app/config/CDeviceSourceObj.h"

#include "app/config/CPasswordProtector.h"
#include "app/config/QVXML.h"
#include "app/config/XmlWrite.h"

bool CDeviceSourceObj::ToXml(XmlString& out, CPasswordProtector& passwords) const
{
    // Fetched before anything is appended, so a failure adds no half-written element to out. The
    // call may refill sealedPassword, which is mutable because this method is const.
    const XmlString* password = passwords.StoredForm(Password, sealedPassword);
    if (!password)
        return false;
    out += u"<AVSource id = \"";
    AppendXmlNumber(out, id);
    out += u"\" type=\"";
    AppendXmlNumber(out, type);
    out += u"\">";
    AppendValueElement(out, u"Name", Name);
    AppendValueElement(out, u"FilePath", FilePath);
    AppendValueElement(out, u"LoadingType", LoadingType);
    AppendValueElement(out, u"DeviceIP", DeviceIP);
    AppendValueElement(out, u"DevicePort", DevicePort);
    AppendValueElement(out, u"UserName", UserName);
    AppendValueElement(out, u"Password", *password);
    AppendValueElement(out, u"ChannelID", ChannelID);
    AppendValueElement(out, u"ChannelName", ChannelName);
    AppendValueElement(out, u"IsAvailble", IsAvailble);
    out += u"</AVSource>";
    return true;
}

bool CDeviceSourceObj::FromXml(const CXMLElement& element, CPasswordProtector& passwords)
{
    // The id must be read before the children, since the Password branch names the record by it.
    id = AttributeNumber(element, u"id");
    type = AttributeNumber(element, u"type");
    for (const CXMLElement* child : element.children) {
        const CXMLElement& c = *child;
        // Children are matched by name, so their order is free; a repeated one overwrites the
        // earlier value and an unknown one is skipped.
        if (IsElementNamed(&c, u"Name")) {
            Name = ValueText(c);
        } else if (IsElementNamed(&c, u"FilePath")) {
            FilePath = ValueText(c);
        } else if (IsElementNamed(&c, u"LoadingType")) {
            LoadingType = ValueFlag(c);
        } else if (IsElementNamed(&c, u"DeviceIP")) {
            DeviceIP = ValueText(c);
        } else if (IsElementNamed(&c, u"DevicePort")) {
            DevicePort = ValueNumber(c);
        } else if (IsElementNamed(&c, u"UserName")) {
            UserName = ValueText(c);
        } else if (IsElementNamed(&c, u"Password")) {
            // For id 7 this gives "AVSource 7", the name reported if the value does not open.
            XmlString record = u"AVSource ";
            AppendXmlNumber(record, id);
            Password = passwords.Open(ValueText(c), record, &sealedPassword);
        } else if (IsElementNamed(&c, u"ChannelID")) {
            ChannelID = ValueNumber(c);
        } else if (IsElementNamed(&c, u"ChannelName")) {
            ChannelName = ValueText(c);
        } else if (IsElementNamed(&c, u"IsAvailble")) {
            IsAvailble = ValueFlag(c);
        }
    }
    return true;
}
