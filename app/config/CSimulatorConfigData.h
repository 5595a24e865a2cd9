#pragma once
// Everything Simulator.xml holds: the sources, the simulated devices and the alarm
// records, owned in three ordered maps, and the whole document's writer and reader.
#include <cstdint>
#include <map>

#include "app/config/CDeviceAlarmObj.h"
#include "app/config/CDeviceSourceObj.h"
#include "app/config/CSimulatorDeviceObj.h"

class CFootprintLog;

class CSimulatorConfigData {
public:
    // The whole document, appended to out; false when a password could not be protected.
    bool ToXml(XmlString& out, CPasswordProtector& passwords) const;
    // Reads a "SimulatorConfig" root into the maps (a record whose key is present replaces
    // it); 1 when the root has that name and at least one child, else 0. Unknown children
    // give a debug line, unknown section entries a footprint line (log may be null).
    int FromXml(const CXMLElement& root, CPasswordProtector& passwords, CFootprintLog* log);

    std::map<int32_t, CDeviceSourceObj> sources;
    std::map<int32_t, CSimulatorDeviceObj> simulators;
    std::map<AlarmKey, CDeviceAlarmObj> alarms;
};
