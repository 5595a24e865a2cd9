#pragma once
// SIGTERM and SIGINT as an ordinary event of the UI thread: the handler only writes the
// signal number to a pipe (async-signal-safe); the console watches the read end and runs
// the same shutdown as the close box. One instance per process.
#include <csignal>

class CSignalPipe {
public:
    CSignalPipe();
    ~CSignalPipe();  // restores the previous handlers
    CSignalPipe(const CSignalPipe&) = delete;
    CSignalPipe& operator=(const CSignalPipe&) = delete;

    bool Install();          // SIGTERM and SIGINT
    int ReadFd() const { return m_fds[0]; }
    // The next signal number waiting in the pipe, or 0 when none is.
    int TakeSignal();

private:
    static void Handler(int signalNumber);
    int m_fds[2] = {-1, -1};
    bool m_installed = false;
    struct sigaction m_oldTerm {};
    struct sigaction m_oldInt {};
};
