#pragma once
// The one toolkit timer behind the restart schedule: always set to the next due time,
// at most an hour ahead, so periods beyond what a QTimer holds still come on time.
#include <QObject>

#include <functional>

class CRestartSchedule;
class QTimer;

class CRestartTimer : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxWaitMs = 3600 * 1000;

    CRestartTimer(CRestartSchedule& schedule, std::function<void()> onDue, QObject* parent = nullptr);
    ~CRestartTimer() override;
    int RemainingMs() const;  // -1 when idle

private:
    void Reprogram();
    void Fire();

    CRestartSchedule& m_schedule;
    std::function<void()> m_onDue;
    QTimer* m_timer;
};
