/*
 * Gives fixed answers: 0 for any frame, 1 for clearing subscribers.
 */
#include "device/CChannel.h"

int CChannel::OnReceiveFrame(const CAVFrame*)
{
    return 0;
}

int CChannel::ClearSubscribers()
{
    return 1;
}
