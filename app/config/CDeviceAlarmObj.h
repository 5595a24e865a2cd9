#pragma once
// The automatic alarms of one channel of one simulated device.
#include <cstdint>
#include <map>
#include <utility>

#include "app/config/AlarmTypeInfo.h"
#include "app/config/CDataObjectBase.h"

// The store's key of an alarm record: (simulatorID, channelID).
using AlarmKey = std::pair<int32_t, int32_t>;

class CDeviceAlarmObj : public CDataObjectBase {
public:
    CDeviceAlarmObj() = default;
    CDeviceAlarmObj(const CDeviceAlarmObj&) = default;
    CDeviceAlarmObj& operator=(const CDeviceAlarmObj&) = default;
    ~CDeviceAlarmObj() = default;

    AlarmKey Key() const { return {simulatorID, channelID}; }

    bool ToXml(XmlString& out, CPasswordProtector& passwords) const override;
    bool FromXml(const CXMLElement& element, CPasswordProtector& passwords) override;

    int32_t simulatorID = 0;
    int32_t channelID = 0;
    std::map<int32_t, AlarmTypeInfo> types; // by alarm type; may be empty
};
