/*
 * Turns SIGTERM and SIGINT into bytes in a pipe that ordinary code can read. Install publishes the
 * write end and sets the handlers, Handler writes the signal number, and TakeSignal reads it back.
 */
#include "app/console/CSignalPipe.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {
// A signal handler gets no object pointer, so it finds the pipe here; -1 means there is none.
std::atomic<int> g_writeFd{-1};
}

CSignalPipe::CSignalPipe()
{
    // Non-blocking ends keep a full pipe from hanging the handler and let TakeSignal return 0 on
    // an empty one.
    if (::pipe2(m_fds, O_CLOEXEC | O_NONBLOCK) != 0)
        m_fds[0] = m_fds[1] = -1;
}

CSignalPipe::~CSignalPipe()
{
    // The old handlers come back before the pipe is closed, so later signals do not write to a
    // closed descriptor.
    if (m_installed) {
        ::sigaction(SIGTERM, &m_oldTerm, nullptr);
        ::sigaction(SIGINT, &m_oldInt, nullptr);
        g_writeFd.store(-1);
    }
    for (int fd : m_fds) {
        if (fd >= 0)
            ::close(fd);
    }
}

void CSignalPipe::Handler(int signalNumber)
{
    // The write may change errno while the interrupted code is about to read its own value.
    const int saved = errno;
    const int fd = g_writeFd.load();
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signalNumber);
        [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);  // a full pipe already holds one
    }
    errno = saved;
}

bool CSignalPipe::Install()
{
    if (m_fds[1] < 0 || m_installed)
        return m_installed;
    // Set before the handlers, so that the first signal already finds the pipe.
    g_writeFd.store(m_fds[1]);
    struct sigaction action {};
    action.sa_handler = &CSignalPipe::Handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGTERM, &action, &m_oldTerm) != 0)
        return false;
    if (::sigaction(SIGINT, &action, &m_oldInt) != 0) {
        ::sigaction(SIGTERM, &m_oldTerm, nullptr);
        return false;
    }
    m_installed = true;
    return true;
}

int CSignalPipe::TakeSignal()
{
    unsigned char byte = 0;
    return ::read(m_fds[0], &byte, 1) == 1 ? byte : 0;
}
