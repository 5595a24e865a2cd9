/*
 * Keeps a single-shot timer set to the schedule's next due time; each change the schedule reports
 * and each firing sets it again, and an empty schedule stops it.
 */
#include "app/CRestartTimer.h"

#include "app/console/CRestartSchedule.h"

#include <QTimer>

#include <algorithm>

CRestartTimer::CRestartTimer(CRestartSchedule& schedule, std::function<void()> onDue, QObject* parent)
    : QObject(parent), m_schedule(schedule), m_onDue(std::move(onDue)), m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, &CRestartTimer::Fire);
    m_schedule.SetChanged([this] { Reprogram(); });
    Reprogram();
}

CRestartTimer::~CRestartTimer()
{
    m_schedule.SetChanged({});
}

int CRestartTimer::RemainingMs() const
{
    return m_timer->isActive() ? m_timer->remainingTime() : -1;
}

void CRestartTimer::Reprogram()
{
    const auto next = m_schedule.MsUntilNext();
    if (!next) {
        m_timer->stop();
        return;
    }
    // A wait of 7,200,000 ms is cut to 3,600,000; Fire then sets the timer for the rest.
    m_timer->start(int(std::min<int64_t>(*next, kMaxWaitMs)));
}

void CRestartTimer::Fire()
{
    m_onDue();  // an early wake-up (the hour cap) finds nothing due
    Reprogram();
}
