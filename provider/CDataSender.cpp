/*
 * Keeps a source's receivers and hands them frames in the order they were added. A derived class
 * supplies Send and calls IsDeliverable before Deliver, which does no checking of its own.
 */
#include "provider/CDataSender.h"

#include "provider/CAVFrame.h"
#include "provider/IDataReceiver.h"
#include "tools/DebugOutput.h"

#include <algorithm>

CDataSender::~CDataSender() = default;

void CDataSender::AddReceiver(IDataReceiver* receiver)
{
    receivers_.push_back(receiver);
}

void CDataSender::RemoveReceiver(IDataReceiver* receiver)
{
    auto it = std::find(receivers_.begin(), receivers_.end(), receiver);
    if (it != receivers_.end())
        receivers_.erase(it);
}

bool CDataSender::IsDeliverable(const CAVFrame* frame)
{
    if (frame == nullptr) {
        DebugOutput("Drop frame: no frame\n");
        return false;
    }
    // Length 0 with null Data passes: an empty frame is still delivered.
    if (frame->Length < 0 || (frame->Length > 0 && frame->Data == nullptr)) {
        DebugOutputF("Drop frame: length %d, data %s\n", int(frame->Length),
                     frame->Data ? "set" : "none");
        return false;
    }
    return true;
}

// Walks the live list, so a receiver must not add or remove receivers from within OnReceiveFrame;
// that would invalidate the loop's iterators.
void CDataSender::Deliver(const CAVFrame* frame)
{
    for (IDataReceiver* receiver : receivers_)
        receiver->OnReceiveFrame(frame);
}
