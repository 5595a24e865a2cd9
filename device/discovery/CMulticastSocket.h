#pragma once
#include "net/ITPListener.h"
#include "net/TPMulticastClient.h"
#include "tools/CAutoBuffer.h"

class CDiscoveryResponder;
class TPEngine;

// The discovery responder's broadcast socket: frames each received datagram into
// messages and hands the search requests to its owner.
class CMulticastSocket : public NET_TOOL::TPMulticastClient, public NET_TOOL::ITPListener {
public:
    static constexpr int kReceiveBufferSize = 102400;
    static constexpr uint8_t kSearchRequest = 0xA3;

    explicit CMulticastSocket(TPEngine* engine);
    ~CMulticastSocket() override;

    void SetOwner(CDiscoveryResponder* owner) { m_owner = owner; }

    // To the socket's broadcast destination; 0 queued, negative otherwise.
    int Send(CAutoBuffer* buffer);
    // Lets the send queue hold `datagrams` waiting replies (never below the default 1000),
    // so a registry of many devices is answered whole.
    void ReserveSendQueue(int datagrams);

    int OnData(void* context, SOCKET socket, char* buffer, int bytesBuffered) override;
    int OnSendDone(void* context, SOCKET socket, int id) override;
    int OnDisconnect(void* context, SOCKET socket) override;
    int OnConnect(void* context, SOCKET socket) override;
    int OnAccept(void* context, SOCKET socket, const char* ipText, int port) override;

private:
    // The next whole message at the consumed offset, or null; advances past it. A body
    // length above PduHeader::kMaxBodyLength drops the rest of the datagram.
    const uint8_t* NextPacket(int* length);

    TPEngine* m_engine;
    CDiscoveryResponder* m_owner = nullptr;
    // Framing state, valid during one OnData call.
    int m_buffered = 0;
    int m_consumed = 0;
    const uint8_t* m_buffer = nullptr;
};
