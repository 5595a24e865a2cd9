#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "net/ITPListener.h"
#include "net/TPTCPClient.h"
#include "sdk/zadizuri/CFrameJoiner.h"
#include "sdk/zadizuri/CZdzReplySlot.h"

class CZdzLogin;
class IPDU;
class TPEngine;

// One TCP connection of a login to a device, main or sub. It frames the stream, hands
// replies to its reply slot and media, joined into blocks, to its login; its end without
// the SDK closing it is the login's loss.
class CZdzConnection : public NET_TOOL::TPTCPClient, private NET_TOOL::ITPListener {
public:
    static constexpr int kReceiveBufferSize = 102400;
    static constexpr int kConnectTimeoutMs = 5000;
    static constexpr uint64_t kMainSilenceMs = 30000;
    static constexpr int kKeepAliveSeconds = 10;

    // mediaChannel: the channel whose media this connection carries, -1 none.
    CZdzConnection(TPEngine* engine, std::weak_ptr<CZdzLogin> login, bool main, int mediaChannel);
    ~CZdzConnection() override;

    int Open(const char* ip, int port);
    // Encodes and queues; 0 or the transport's error.
    int SendPdu(IPDU& message);
    // The SDK's own close: the end it causes is no loss.
    int Close() override;
    // From now on its end is the SDK's; the close itself follows.
    void MarkClosing() { m_closing.store(true); }
    // The 5-second tick: keep-alive, and the main connection's silence limit.
    void Tick();

    CZdzReplySlot& Reply() { return m_reply; }
    void SetMediaChannel(int channel) { m_mediaChannel.store(channel); }
    // The connection whose callback the calling thread is in, if any.
    static CZdzConnection* Current();

private:
    int OnData(void* context, SOCKET socket, char* buffer, int bytesBuffered) override;
    int OnSendDone(void*, SOCKET, int) override { return 0; }
    int OnDisconnect(void* context, SOCKET socket) override;
    int OnConnect(void*, SOCKET) override { return 0; }
    int OnAccept(void*, SOCKET, const char*, int) override { return 1; }
    void OnMessage(CZdzLogin& login, uint8_t* message, int length);
    void Lose(const char* reason);

    const std::weak_ptr<CZdzLogin> m_login;
    const bool m_main;
    std::atomic<int> m_mediaChannel;
    std::atomic<bool> m_closing{false};
    std::atomic<uint64_t> m_lastReceive;
    CZdzReplySlot m_reply;
    CFrameJoiner m_joiner; // worker only
};
