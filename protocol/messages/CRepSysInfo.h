#pragma once
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "protocol/IPDU.h"

// 0xB4 system-information reply. For info type 26 the body is always the function list.
class CRepSysInfo : public IPDU {
public:
    static constexpr int kFunctionListType = 26;

    int32_t infoType = 0;
    int32_t status = 2; // 0 answered, 2 no answer for this type
    int32_t value = 0;
    const unsigned char* body = nullptr; // not owned
    int32_t bodyLength = 0;

    unsigned char* Encode(int* outLength) override;
    // Client side: info type, status, value and the body inside the message.
    int Decode(unsigned char* message, int length) override;

private:
    struct FreeDeleter {
        void operator()(unsigned char* p) const { std::free(p); }
    };
    std::unique_ptr<unsigned char, FreeDeleter> functionList_;
    int functionListLength_ = 0;
};
