#include "net/TPDescriptorReserve.h"

#include "net/NetClock.h"
#include "tools/DebugOutput.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <mutex>
#include <sys/socket.h>
#include <unistd.h>

namespace NET_TOOL {

namespace {

std::mutex s_lock;
int s_spare = -1;
int s_holders = 0;
uint64_t s_refused = 0;
uint64_t s_lastLogMs = 0;
bool s_logged = false;

void OpenSpareLocked()
{
    if (s_spare < 0)
        s_spare = open("/dev/null", O_RDONLY | O_CLOEXEC);
}

} // namespace

void TPDescriptorReserve::Acquire()
{
    std::lock_guard<std::mutex> lock(s_lock);
    ++s_holders;
    OpenSpareLocked();
}

void TPDescriptorReserve::Release()
{
    std::lock_guard<std::mutex> lock(s_lock);
    if (s_holders > 0 && --s_holders == 0 && s_spare >= 0) {
        close(s_spare);
        s_spare = -1;
    }
}

int TPDescriptorReserve::RefuseOne(SOCKET listening)
{
    std::lock_guard<std::mutex> lock(s_lock);
    OpenSpareLocked();
    if (s_spare < 0)
        return -1;
    // (Only a listening socket calls this, so the spare has a holder to keep it for.)
    close(s_spare);
    s_spare = -1;
    int accepted;
    do {
        accepted = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    } while (accepted < 0 && errno == EINTR);
    int result = 0;
    if (accepted >= 0) {
        // A reset, not an orderly close: the client learns at once that it was refused.
        linger reset{1, 0};
        setsockopt(accepted, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        close(accepted);
        ++s_refused;
        result = 1;
    } else if (errno == EMFILE || errno == ENFILE) {
        result = -1; // another thread took the descriptor first
    }
    OpenSpareLocked();
    uint64_t now = NetClockNowMs();
    if (result == 1 && (!s_logged || now - s_lastLogMs >= 1000)) {
        s_logged = true;
        s_lastLogMs = now;
        DebugOutputF("TPTCPServer: out of descriptors, refusing connections (%llu refused so far)\n",
                     static_cast<unsigned long long>(s_refused));
    }
    return result;
}

} // namespace NET_TOOL
