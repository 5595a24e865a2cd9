#pragma once
// A 5 ms timer on the UI thread. Lateness is how much longer than 5 ms the gap between two
// timeouts took; with an excluded-time counter (seconds, a running total) it also records
// the lateness left after taking out the excluded time that passed within the gap.
#include "bench/CLatencyStats.h"

#include <QTimer>

#include <chrono>
#include <functional>

class CHeartbeat {
public:
    static constexpr int kPeriodMs = 5;

    explicit CHeartbeat(std::function<double()> excludedSeconds = {});
    void Start();
    void Stop() { m_timer.stop(); }
    const CLatencyStats& Lateness() const { return m_lateness; }
    const CLatencyStats& LatenessOutsideExcluded() const { return m_outside; }

private:
    void Beat();

    QTimer m_timer;
    std::function<double()> m_excluded;
    std::chrono::steady_clock::time_point m_last;
    double m_excludedAtLast = 0;
    CLatencyStats m_lateness;
    CLatencyStats m_outside;
};
