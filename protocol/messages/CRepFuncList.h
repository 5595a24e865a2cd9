#pragma once
#include "protocol/IPDU.h"

// Body builder: the function-list text of system-information type 26, in a zeroed
// 256-byte block; the length given is the text's, without NUL.
class CRepFuncList : public IPDU {
public:
    static constexpr const char* kText = "DefaultQuery:1:DQuery";

    unsigned char* Encode(int* outLength) override;
    int Decode(unsigned char* message, int length) override;
};
