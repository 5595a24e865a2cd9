#pragma once
// One simulated device with its channels as stored in Simulator.xml.
#include "app/config/CDataObjectBase.h"
#include "app/config/CPasswordProtector.h"
#include "app/config/SimulatorInfo.h"

class CSimulatorDeviceObj : public CDataObjectBase, public SimulatorInfo {
public:
    CSimulatorDeviceObj() = default;
    explicit CSimulatorDeviceObj(const SimulatorInfo& info) : SimulatorInfo(info) {}
    CSimulatorDeviceObj(const CSimulatorDeviceObj&) = default;
    CSimulatorDeviceObj& operator=(const CSimulatorDeviceObj&) = default;
    ~CSimulatorDeviceObj() = default;

    bool ToXml(XmlString& out, CPasswordProtector& passwords) const override;
    bool FromXml(const CXMLElement& element, CPasswordProtector& passwords) override;

    // Password as stored; writing refreshes it, so it is guarded like the record.
    mutable SealedPassword sealedPassword;
};
