#pragma once
// Classifies one received message by its command byte or, for 0xF4 texts, by its
// ParameterName and Method. The two route tables are data, read by the classifier and
// by tests.
#include <cstdint>
#include <span>

struct PduCommandRoute {
    uint8_t command;
    uint32_t group;
    uint32_t code;
};

struct PduTextRoute {
    const char* parameterName; // compared without regard to case
    const char* method;        // likewise
    uint32_t group;
    uint32_t code;
};

class CCmdParser {
public:
    CCmdParser() = default;
    virtual ~CCmdParser() = default;

    // 0 for a null message, else 1; sets group and code only for a recognised message.
    // A 0xF4 text has its last two bytes overwritten with NUL. 0xF1 is recognised only
    // when acceptBinarySubLogin is non-zero.
    int Classify(unsigned char* message, int length, int acceptBinarySubLogin);

    static std::span<const PduCommandRoute> CommandRoutes();
    static std::span<const PduTextRoute> TextRoutes();

    uint32_t group = 0;
    uint32_t code = 0;

private:
    void ClassifyText(unsigned char* message, int length);
};
