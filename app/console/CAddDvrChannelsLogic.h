#pragma once
// What the add-device-source dialog decides on the UI thread: busy while a fetch runs
// (set before its worker starts, cleared by its last event), the fetched rows, and the
// refusals while busy.
#include "app/console/CChannelFetch.h"

#include <map>
#include <set>

class INotifier;

class CAddDvrChannelsLogic {
public:
    explicit CAddDvrChannelsLogic(INotifier& notifier);

    // Get channels: false (with the message) while busy; else rows cleared, busy set.
    bool BeginFetch();
    // The worker could not be started.
    void FetchNotStarted();
    void AddRow(const FetchedChannel& row);
    void FinishFetch();

    bool MaySelectAll();
    // Add: false (with the message) while busy; else the result keeps only the ticked
    // channels and the dialog ends with OK.
    bool Accept(const std::set<int>& tickedChannels);
    // Cancel, Esc and the close box.
    bool MayClose();

    bool Busy() const { return m_busy; }
    const std::map<int, FetchedChannel>& Result() const { return m_rows; }
    void ClearResult() { m_rows.clear(); }

private:
    INotifier& m_notifier;
    bool m_busy = false;
    std::map<int, FetchedChannel> m_rows;  // by channel number
};
