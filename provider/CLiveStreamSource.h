#pragma once
#include "provider/CStreamSource.h"

// A source that pulls one channel of a real device live through the network SDK. All
// live sources of one device share one SDK login (the registry's login table).
class LUMORA_API CLiveStreamSource : public CStreamSource {
public:
    CLiveStreamSource();
    ~CLiveStreamSource() override;

    // `login` must be a LoginDeviceInfor; 0 for any other record or no network SDK.
    long Login(LoginInfor* login) override;
    bool LoginOut() override;

    long LoginHandle() const { return loginHandle_; }

protected:
    friend class CLiveStreamEngine;
    long loginHandle_ = 0; // the network SDK login; 0 when none
};
