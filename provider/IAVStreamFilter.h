#pragma once
#include "provider/CDataSender.h"

// The plain receiver group (re-time key 0): every receiver gets the producer's frame.
class IAVStreamFilter : public CDataSender {
public:
    void Send(const CAVFrame* frame) override;
    // The plain group changes nothing; `unused` is 0 from every caller.
    virtual void Filter(const CAVFrame* frame, int unused);
};
