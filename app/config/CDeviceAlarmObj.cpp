/*
 * Writes one channel's alarm record as an Alarm element with an AlarmType child per map entry, and
 * reads that form back into the map; no password is involved, so writing cannot fail.
 */
#include "app/config/CDeviceAlarmObj.h"

#include "app/config/QVXML.h"
#include "app/config/XmlWrite.h"

bool CDeviceAlarmObj::ToXml(XmlString& out, CPasswordProtector&) const
{
    out += u"<Alarm simulatorID=\"";
    AppendXmlNumber(out, simulatorID);
    out += u"\" channelID=\"";
    AppendXmlNumber(out, channelID);
    out += u"\">";
    for (const auto& [key, info] : types) {
        out += u"<AlarmType id=\"";
        AppendXmlNumber(out, info.alarmType);
        out += u"\" span=\"";
        AppendXmlNumber(out, info.span);
        out += u"\"/>";
    }
    out += u"</Alarm>";
    return true;
}

bool CDeviceAlarmObj::FromXml(const CXMLElement& element, CPasswordProtector&)
{
    simulatorID = AttributeNumber(element, u"simulatorID");
    channelID = AttributeNumber(element, u"channelID");
    for (const CXMLElement* child : element.children) {
        if (!IsElementNamed(child, u"AlarmType"))
            continue;
        AlarmTypeInfo info;
        info.alarmType = AttributeNumber(*child, u"id");
        info.span = AttributeNumber(*child, u"span");
        // Keyed by the id just read, so a repeated id keeps its last span: 5 with span 10, then 5
        // with span 20, leaves one entry of 20.
        types[info.alarmType] = info;
    }
    return true;
}
