#pragma once
// Creates the message object for a group and code and lets it decode itself.
#include <cstdint>
#include <memory>

#include "protocol/IPDU.h"

class CPDUParser {
public:
    CPDUParser() = default;
    virtual ~CPDUParser() = default;

    // Each returns the created object's Decode result (0), or -1 for a code the group
    // does not list or a failed allocation.
    int CreateLoginPDU(int code, unsigned char* message, int length);
    int CreateRealPlayPDU(int code, unsigned char* message, int length);
    int CreatePlayBackPDU(int code, unsigned char* message, int length);
    int CreateAlarmPDU(int code, unsigned char* message, int length);
    int CreateSearchPDU(int code, unsigned char* message, int length);
    int CreateConfigPDU(int code, unsigned char* message, int length);
    int CreateSysInfoPDU(int code, unsigned char* message, int length);
    int CreateUserPDU(int code, unsigned char* message, int length);

    IPDU* Created() const { return created_.get(); }
    // Hands the last created object over (COperation::Parse moves it into its message).
    std::unique_ptr<IPDU> TakeCreated() { return std::move(created_); }

private:
    template <class T>
    int Create(unsigned char* message, int length);

    // Held until taken, so an object that nobody takes is not leaked.
    std::unique_ptr<IPDU> created_;
};
