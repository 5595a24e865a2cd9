/*
 * Writes the whole configuration document and reads it back, delegating each record to its own
 * ToXml or FromXml. Both directions handle three sections, one per map, through a shared template
 * that varies only in element name, record type and key. The password protector is handed down to
 * the records; a failure to seal travels back up and ends the writing.
 */
#include "app/config/CSimulatorConfigData.h"

#include "app/config/CFootprintLog.h"
#include "app/config/QVXML.h"
#include "tools/DebugOutput.h"

namespace {

// An empty map writes no section tags at all. Records follow in key order, and the first one that
// fails stops the section with its closing tag missing, so the caller must discard out.
template <typename Map>
bool AppendSection(XmlString& out, const char16_t* open, const char16_t* close, const Map& records,
                   CPasswordProtector& passwords)
{
    if (records.empty())
        return true;
    out += open;
    for (const auto& [key, record] : records) {
        if (!record.ToXml(out, passwords))
            return false;
    }
    out += close;
    return true;
}

template <typename Record, typename Map, typename KeyOf>
void ReadSection(const CXMLElement& section, const char16_t* entryName, const char16_t* missingLine, Map& records,
                 KeyOf keyOf, CPasswordProtector& passwords, CFootprintLog* log)
{
    for (const CXMLElement* child : section.children) {
        if (!IsElementNamed(child, entryName)) {
            if (log)
                log->WriteLog(missingLine);
            continue;
        }
        // A fresh record per entry, so an absent child yields the default and not the previous
        // entry's value.
        Record record;
        record.FromXml(*child, passwords);
        // The key is taken after FromXml has filled the record, and before insert_or_assign
        // consumes it. Of two entries with the same key the later wins.
        records.insert_or_assign(keyOf(record), std::move(record));
    }
}

} // namespace

bool CSimulatorConfigData::ToXml(XmlString& out, CPasswordProtector& passwords) const
{
    out += u"<?xml version=\"1.0\" encoding=\"BG2312\"?>";
    out += u"<SimulatorConfig  xmlns=\"text\" version=\"1.0\">";
    if (!AppendSection(out, u"<AVSources>", u"</AVSources>", sources, passwords) ||
        !AppendSection(out, u"<Simulators>", u"</Simulators>", simulators, passwords) ||
        !AppendSection(out, u"<Alarms>", u"</Alarms>", alarms, passwords))
        return false;
    out += u"</SimulatorConfig>";
    return true;
}

int CSimulatorConfigData::FromXml(const CXMLElement& root, CPasswordProtector& passwords, CFootprintLog* log)
{
    if (!IsElementNamed(&root, u"SimulatorConfig"))
        return 0;
    for (const CXMLElement* child : root.children) {
        if (IsElementNamed(child, u"AVSources")) {
            ReadSection<CDeviceSourceObj>(*child, u"AVSource", u"未发现AVSources节点", sources,
                                          [](const CDeviceSourceObj& r) { return r.id; }, passwords, log);
        } else if (IsElementNamed(child, u"Simulators")) {
            ReadSection<CSimulatorDeviceObj>(*child, u"Simulator", u"未发现Simulators节点", simulators,
                                             [](const CSimulatorDeviceObj& r) { return r.id; }, passwords, log);
        } else if (IsElementNamed(child, u"Alarms")) {
            ReadSection<CDeviceAlarmObj>(*child, u"Alarm", u"未发现Alarms节点", alarms,
                                         [](const CDeviceAlarmObj& r) { return r.Key(); }, passwords, log);
        } else {
            DebugOutput("Unknown element in [SimulatorConfig] element");
        }
    }
    // Tells only whether the root had children: an empty root gives 0, while one holding just an
    // unknown element gives 1.
    return root.children.empty() ? 0 : 1;
}
