#pragma once
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "sdk/zadizuri/Zadizuri.h"

class CZdzLogin;

// One live play of a channel: its handle, its data callback and the guarantee that after
// Stop no callback of it runs or starts.
class CZdzPlay {
public:
    CZdzPlay(int32_t handle, int channel, std::weak_ptr<CZdzLogin> login);

    int32_t Handle() const { return m_handle; }
    int Channel() const { return m_channel; }
    std::shared_ptr<CZdzLogin> Login() const { return m_login.lock(); }

    // False once stopped.
    bool SetCallback(ZdzRealDataCallback callback, uintptr_t user);
    // One block to the callback, unless stopped or without callback. Callbacks of one
    // play come from one connection's worker, so one at a time and in order.
    void Deliver(const uint8_t* data, size_t length);
    // True when this call stopped it. Waits for a callback running on another thread.
    bool Stop();

private:
    const int32_t m_handle;
    const int m_channel;
    const std::weak_ptr<CZdzLogin> m_login;

    std::mutex m_lock;
    std::condition_variable m_idle;
    ZdzRealDataCallback m_callback = nullptr;
    uintptr_t m_user = 0;
    bool m_stopped = false;
    bool m_inCallback = false;
    std::thread::id m_callbackThread;
};
