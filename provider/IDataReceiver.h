#pragma once
#include "provider/LumoraApi.h"

class CAVFrame;

// What a source delivers frames to (a channel of a simulated device). Called on the
// producing thread with the source's lock held: a receiver must not keep the frame past
// the call and must not call back into the source's operations.
class LUMORA_API IDataReceiver {
public:
    IDataReceiver();
    IDataReceiver(const IDataReceiver& other);
    IDataReceiver& operator=(const IDataReceiver& other);
    virtual ~IDataReceiver();

    // The result is ignored by every sender.
    virtual int OnReceiveFrame(const CAVFrame* frame) = 0;
};
