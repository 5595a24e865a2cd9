#pragma once
// Test helpers: messages in heap blocks of exactly their length (so AddressSanitizer
// catches any read past the end), and encoder output taken into a vector.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "protocol/IPDU.h"
#include "tools/ByteOrder.h"

using Bytes = std::vector<uint8_t>;

class HeapMessage {
public:
    explicit HeapMessage(const Bytes& bytes) : size_(int(bytes.size())), data_(new unsigned char[bytes.size()])
    {
        if (!bytes.empty())
            std::memcpy(data_.get(), bytes.data(), bytes.size());
    }
    unsigned char* data() { return data_.get(); }
    int size() const { return size_; }

private:
    int size_;
    std::unique_ptr<unsigned char[]> data_;
};

// A header with the command and the body length set, then the body.
inline Bytes Message(uint8_t command, const Bytes& body = {})
{
    Bytes m(32, 0);
    m[0] = command;
    putU32(m.data() + 4, uint32_t(body.size()));
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

inline Bytes TextMessage(uint8_t command, const std::string& text)
{
    return Message(command, Bytes(text.begin(), text.end()));
}

// A 32-byte header with the given bytes set.
inline Bytes Header(uint8_t command, std::initializer_list<std::pair<int, uint8_t>> bytes, size_t size = 32)
{
    Bytes m(size, 0);
    m[0] = command;
    putU32(m.data() + 4, uint32_t(size - 32));
    for (auto [at, value] : bytes)
        m[size_t(at)] = value;
    return m;
}

// Encode's output as bytes; `null` tells a null result from an empty one.
struct Encoded {
    bool null = true;
    Bytes bytes;
};

template <class T>
Encoded EncodeOf(T& pdu)
{
    int length = -1;
    unsigned char* block = pdu.Encode(&length);
    Encoded e;
    if (block) {
        e.null = false;
        e.bytes.assign(block, block + length);
        std::free(block);
    }
    return e;
}

// The decoded object together with the exact-size message it may point into.
template <class T>
struct Decoded {
    explicit Decoded(const Bytes& bytes) : message(bytes) { result = pdu.Decode(message.data(), message.size()); }
    HeapMessage message;
    T pdu;
    int result = -1;
};

inline std::string AsText(const Bytes& bytes, size_t from = 32)
{
    return from < bytes.size() ? std::string(bytes.begin() + long(from), bytes.end()) : std::string();
}
