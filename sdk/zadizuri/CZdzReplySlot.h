#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

// The one reply a connection awaits, matched by command byte and type (byte 8 of a
// binary reply, the classified code of a text reply; -1 matches any). A reply nobody
// awaits is dropped. A lost connection fails the wait at once, and every later one.
class CZdzReplySlot {
public:
    static constexpr int kAnyType = -1;

    void Expect(uint8_t command, int type);
    // Worker side: true when the message was awaited; it is copied then.
    bool Offer(uint8_t command, int type, const uint8_t* message, int length);
    // The awaited reply within waitMs; false on time-out or failure. Disarms the slot.
    bool Wait(int waitMs, std::vector<uint8_t>* message);
    void Fail();

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_armed = false;
    bool m_done = false;
    bool m_failed = false;
    uint8_t m_command = 0;
    int m_type = kAnyType;
    std::vector<uint8_t> m_message;
};
