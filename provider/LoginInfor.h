#pragma once
#include "provider/LumoraApi.h"

// Base of the login records the application fills for a source.
class LUMORA_API LoginInfor {
public:
    LoginInfor() = default;
    LoginInfor(const LoginInfor&) = default;
    LoginInfor& operator=(const LoginInfor&) = default;
    virtual ~LoginInfor();
};
