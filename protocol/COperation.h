#pragma once
// One received message parsed into group, code and its decoded message object.
#include <cstdint>
#include <memory>

#include "protocol/CCmdParser.h"
#include "protocol/CPDUParser.h"
#include "protocol/IPDU.h"

class COperation {
public:
    COperation() = default;
    COperation(const COperation&) = delete;
    COperation& operator=(const COperation&) = delete;
    virtual ~COperation() = default;

    // 0 when the message was classified and its object created and decoded; -1 when it is
    // to be dropped. The decoded object may point into `data`, which it may also modify
    // (text messages lose their closing CR LF).
    int Parse(unsigned char* data, int length, int acceptBinarySubLogin);

    uint32_t group = 0;
    uint32_t code = 0;
    std::unique_ptr<IPDU> message; // the decoded request, or the reply a module stores
    CCmdParser classifier;
    CPDUParser factory;
};
