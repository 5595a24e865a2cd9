#pragma once
// One video source as stored in Simulator.xml.
#include "app/config/AVSourceInfo.h"
#include "app/config/CDataObjectBase.h"
#include "app/config/CPasswordProtector.h"

class CDeviceSourceObj : public CDataObjectBase, public AVSourceInfo {
public:
    CDeviceSourceObj() = default;
    explicit CDeviceSourceObj(const AVSourceInfo& info) : AVSourceInfo(info) {}
    CDeviceSourceObj(const CDeviceSourceObj&) = default;
    CDeviceSourceObj& operator=(const CDeviceSourceObj&) = default;
    ~CDeviceSourceObj() = default;

    bool ToXml(XmlString& out, CPasswordProtector& passwords) const override;
    bool FromXml(const CXMLElement& element, CPasswordProtector& passwords) override;

    // Password as stored; writing refreshes it, so it is guarded like the record.
    mutable SealedPassword sealedPassword;
};
