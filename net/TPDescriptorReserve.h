#pragma once
#include "net/NetTypes.h"

namespace NET_TOOL {

// One spare descriptor for the whole process. When accept fails because the process (or
// the system) is out of descriptors, the pending connection would stay in the backlog and
// its client would hang until it gives up; with the spare let go, the listener can take
// that connection and refuse it at once.
class TPDescriptorReserve {
public:
    // Listeners hold the spare while they listen; the last release closes it, so a
    // process with no listener keeps no descriptor for it.
    static void Acquire();
    static void Release();
    // Accepts one pending connection of `listening` into the spare's place and resets it.
    // 1 refused one, 0 nothing was pending, -1 no spare (another thread took the
    // descriptor): the caller backs off. Logs at most once a second for the process.
    static int RefuseOne(SOCKET listening);
};

} // namespace NET_TOOL
