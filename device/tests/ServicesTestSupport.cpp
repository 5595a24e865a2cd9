/*
 * Composes requests and expected replies from raw bytes, without the protocol's message classes,
 * and starts the device they are exchanged with.
 */
#include "ServicesTestSupport.h"

#include "tools/ByteOrder.h"

Bytes Message(uint8_t command, std::initializer_list<std::pair<int, uint8_t>> header, const Bytes& body)
{
    Bytes m(32, 0);
    m[0] = command;
    for (auto [offset, value] : header)
        m[size_t(offset)] = value;
    // Written after the header pairs, so a pair at offsets 4-7 would be overwritten.
    putU32(m.data() + 4, uint32_t(body.size()));
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

Bytes Words(std::initializer_list<uint32_t> words)
{
    Bytes out;
    for (uint32_t w : words) {
        uint8_t b[4];
        putU32(b, w);
        out.insert(out.end(), b, b + 4);
    }
    return out;
}

Bytes Text(const std::string& text, size_t padTo, bool withNul)
{
    Bytes out(text.begin(), text.end());
    if (withNul)
        out.push_back(0);
    // padTo is a minimum that counts the closing zero: "12345" padded to 32 is 5 characters and 27
    // zeros, and longer text is not cut.
    if (out.size() < padTo)
        out.resize(padTo, 0);
    return out;
}

Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes Repeat(const Bytes& part, int times)
{
    Bytes out;
    for (int i = 0; i < times; ++i)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

bool Eventually(const std::function<bool()>& condition)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The condition runs on the calling thread and is tested before the deadline, so one that
    // already holds returns without sleeping.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void ServicesTest::StartServicesDevice(int channels, const std::string& address)
{
    ip = address.empty() ? NextTestAddress() : address;
    port = FreePort(ip);
    ASSERT_NE(port, 0);
    device = std::make_unique<CDevice>(channels);
    // Filled before Init and Start, so that the first request already finds the pattern the
    // expected replies are computed from.
    for (int i = 0; i < DeviceConfigBlock::kSize; ++i)
        device->ConfigBlock.bytes[i] = ConfigByte(i);
    ASSERT_EQ(device->Init(), 0);
    std::u16string wide(ip.begin(), ip.end());
    ASSERT_EQ(device->Start(port, wide.c_str()), 1);
}
