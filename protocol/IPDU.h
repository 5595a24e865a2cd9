#pragma once
// Base of every message class.

class IPDU {
public:
    IPDU() = default;
    IPDU(const IPDU&) = delete;
    IPDU& operator=(const IPDU&) = delete;
    virtual ~IPDU() = default;

    // The whole message in a malloc() block that the caller adopts (CAutoBuffer frees it),
    // its length in *outLength; null when there is nothing to send.
    virtual unsigned char* Encode(int* outLength) = 0;
    // Fills the fields from one whole message (header included). May keep pointers into
    // `message` and may overwrite bytes of it; reads nothing outside [0, length). Returns 0.
    virtual int Decode(unsigned char* message, int length) = 0;
};
