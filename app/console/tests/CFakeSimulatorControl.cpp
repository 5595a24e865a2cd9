/*
 * Plays the simulator manager and the device list in memory, so page logic can run without threads
 * or widgets. Starts and stops change the running set and are logged as id lists; the view keeps
 * its rows in a vector that tests tick and read back.
 */
#include "app/console/tests/CFakeSimulatorControl.h"

int CFakeSimulatorControl::StartSimulators(const std::map<int32_t, SimulatorInfo>& s)
{
    // A refused start leaves both the running set and the log untouched.
    if (starting || refuseStarts || s.empty())
        return -1;
    std::vector<int32_t> ids;
    for (const auto& [id, info] : s) {
        ids.push_back(id);
        // Devices run at once, and the starting flag is not touched; a test sets it by hand.
        running.insert(id);
    }
    starts.push_back(ids);
    return 1;
}

void CFakeSimulatorControl::StopSimulators(const std::map<int32_t, SimulatorInfo>& s)
{
    std::vector<int32_t> ids;
    for (const auto& [id, info] : s) {
        ids.push_back(id);
        running.erase(id);
    }
    // Every call is logged, even with an empty map or for devices that were not running.
    stops.push_back(ids);
}

void CRecordingDeviceView::ShowRows(std::vector<DeviceRow> r)
{
    rows = std::move(r);
    ++refreshes;
}

std::vector<int> CRecordingDeviceView::TickedIds() const
{
    std::vector<int> ids;
    for (const DeviceRow& row : rows) {
        if (row.ticked)
            ids.push_back(row.id);
    }
    return ids;
}

void CRecordingDeviceView::SetAllTicked(bool ticked)
{
    for (DeviceRow& row : rows)
        row.ticked = ticked;
}

// An id without a row is ignored.
void CRecordingDeviceView::SetState(int id, const std::u16string& text)
{
    for (DeviceRow& row : rows) {
        if (row.id == id) {
            row.state = text;
            return;
        }
    }
}

void CRecordingDeviceView::ApplyStates(const std::vector<StateReport>& reports, const StateText& text)
{
    for (const StateReport& r : reports) {
        for (DeviceRow& row : rows) {
            if (row.id == r.simulatorId) {
                // No text means the row keeps what it shows.
                if (auto shown = text(r.simulatorId, r.state))
                    row.state = *shown;
                break;
            }
        }
    }
}

// Replaces the whole selection: rows not listed are unticked, and ids without a row have no
// effect.
void CRecordingDeviceView::Tick(std::initializer_list<int> ids)
{
    for (DeviceRow& row : rows)
        row.ticked = std::find(ids.begin(), ids.end(), row.id) != ids.end();
}

std::u16string CRecordingDeviceView::State(int id) const
{
    for (const DeviceRow& row : rows) {
        if (row.id == id)
            return row.state;
    }
    // Lets a test tell a missing row from a row whose state is empty.
    return u"<no row>";
}
