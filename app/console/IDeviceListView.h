#pragma once
// The device page's list as its logic sees it: the widgets give it a model, tests a
// recorder.
#include "app/console/CStateReportQueue.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

struct DeviceRow {
    int id = 0;
    std::u16string name;
    std::u16string address;
    int port = 0;
    int channels = 0;
    std::u16string state;
    bool ticked = false;
};

class IDeviceListView {
public:
    using StateText = std::function<std::optional<std::u16string>(int id, int state)>;

    virtual ~IDeviceListView() = default;
    virtual void ShowRows(std::vector<DeviceRow> rows) = 0;  // ascending id, clear ticks
    virtual std::vector<int> TickedIds() const = 0;         // in row order
    virtual void SetAllTicked(bool ticked) = 0;
    virtual void SetState(int id, const std::u16string& text) = 0;
    virtual void ApplyStates(const std::vector<StateReport>& reports, const StateText& text) = 0;
};
