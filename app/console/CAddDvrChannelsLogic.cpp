/*
 * Guards one channel fetch at a time and collects its rows. BeginFetch opens a run and AddRow
 * fills it; FinishFetch, or FetchNotStarted when no worker came up, must end it, or the dialog can
 * neither fetch again nor close.
 */
#include "app/console/CAddDvrChannelsLogic.h"

#include "app/console/ConsoleTexts.h"
#include "app/manager/INotifier.h"

CAddDvrChannelsLogic::CAddDvrChannelsLogic(INotifier& notifier) : m_notifier(notifier) {}

bool CAddDvrChannelsLogic::BeginFetch()
{
    if (m_busy) {
        m_notifier.ShowMessage(std::u16string(kTextFetchBusy));
        return false;
    }
    m_rows.clear();
    m_busy = true;
    return true;
}

void CAddDvrChannelsLogic::FetchNotStarted()
{
    m_busy = false;
    m_notifier.ShowMessage(std::u16string(kTextFetchNoThread));
}

void CAddDvrChannelsLogic::AddRow(const FetchedChannel& row)
{
    // A channel number reported twice keeps the later row.
    m_rows[row.channel] = row;
}

void CAddDvrChannelsLogic::FinishFetch()
{
    m_busy = false;
}

bool CAddDvrChannelsLogic::MaySelectAll()
{
    if (m_busy)
        m_notifier.ShowMessage(std::u16string(kTextFetchBusy));
    return !m_busy;
}

bool CAddDvrChannelsLogic::Accept(const std::set<int>& tickedChannels)
{
    if (!MayClose())
        return false;
    // erase returns the next iterator, so the walk survives removals: rows 1, 2 and 3 with 2
    // ticked leave 2.
    for (auto it = m_rows.begin(); it != m_rows.end();)
        it = tickedChannels.count(it->first) ? std::next(it) : m_rows.erase(it);
    return true;
}

bool CAddDvrChannelsLogic::MayClose()
{
    if (m_busy)
        m_notifier.ShowMessage(std::u16string(kTextFetchBusyClose));
    return !m_busy;
}
