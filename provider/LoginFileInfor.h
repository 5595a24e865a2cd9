#pragma once
#include "provider/LoginInfor.h"

#include <string>

// The login record of a file source.
class LUMORA_API LoginFileInfor : public LoginInfor {
public:
    LoginFileInfor() = default;
    LoginFileInfor(const LoginFileInfor&) = default;
    LoginFileInfor& operator=(const LoginFileInfor&) = default;
    ~LoginFileInfor() override;

    // The whole path is used, whatever its length.
    std::string FilePath;
    // true: the whole file is read into memory at start; false: each frame is read from
    // the file when it is due.
    bool LoadingType = false;
};
