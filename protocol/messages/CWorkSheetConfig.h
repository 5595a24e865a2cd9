#pragma once
// Body builder for configuration type 125: 1180 zero bytes. Not a message class: it has
// its encoder and a no-op of two arguments, and no virtual destructor (hence final).
class CWorkSheetConfig final {
public:
    static constexpr int kBodySize = 1180;

    virtual unsigned char* Encode(int* outLength);
    virtual int Decode(unsigned char* message, int length);
};
