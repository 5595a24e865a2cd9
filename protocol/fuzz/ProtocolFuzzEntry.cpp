/*
 * Feeds one input through COperation::Parse with accept 0 and 1, then through the reply decoders
 * listed. Each run starts from its own copy, so bytes one decoder overwrites cannot change what
 * the next one sees. Return values are ignored.
 */
#include "ProtocolFuzzEntry.h"

#include <cstring>
#include <memory>

#include "protocol/messages/AllMessages.h"

namespace {

// A fresh exact-size copy: decoders may write into the message, and any read past its
// end must hit the sanitizer.
std::unique_ptr<unsigned char[]> CopyOf(const uint8_t* data, size_t size)
{
    auto copy = std::make_unique<unsigned char[]>(size ? size : 1);
    if (size)
        std::memcpy(copy.get(), data, size);
    return copy;
}

template <class T>
void DecodeAs(const uint8_t* data, size_t size)
{
    auto copy = CopyOf(data, size);
    // Declared after the copy so that it is destroyed first: a decoded reply may point into the
    // message, as CRepChannelInfo does.
    T pdu;
    pdu.Decode(copy.get(), int(size));
}

} // namespace

void ProtocolFuzzOne(const uint8_t* data, size_t size)
{
    // Inputs over 1 MiB (1048576 bytes) are skipped, which also keeps the casts of size to int in
    // range.
    if (size > (1u << 20))
        return;
    for (int accept = 0; accept <= 1; ++accept) {
        auto copy = CopyOf(data, size);
        COperation op;
        op.Parse(copy.get(), int(size), accept);
    }
    DecodeAs<CRepLogin>(data, size);
    DecodeAs<CRepSubLogin>(data, size);
    DecodeAs<CRepAlarm>(data, size);
    DecodeAs<CRepSearch>(data, size);
    DecodeAs<CRepSysInfo>(data, size);
    DecodeAs<CRepMediaCapInfo>(data, size);
    DecodeAs<CRepUserAccount>(data, size);
    DecodeAs<CRepChannelInfo>(data, size);
    DecodeAs<CRepQueryConfig>(data, size);
    DecodeAs<CRepAddConn>(data, size);
    DecodeAs<CRepDelConn>(data, size);
    DecodeAs<CRepRealPlay>(data, size);
    DecodeAs<CRepRealPlayData>(data, size);
}
