/*
 * Passes each deliverable frame on unchanged and drops the others.
 */
#include "provider/IAVStreamFilter.h"

void IAVStreamFilter::Send(const CAVFrame* frame)
{
    if (!IsDeliverable(frame))
        return;
    Deliver(frame);
}

void IAVStreamFilter::Filter(const CAVFrame*, int)
{
}
