/*
 * Receives datagrams with itself as the base client's listener, cuts each one into messages and
 * passes those that start with the search code to the owner. The owner replies inside that same
 * call through ReserveSendQueue and Send, so receiving, framing and queueing replies all happen
 * within OnData.
 */
#include "device/discovery/CMulticastSocket.h"

#include <algorithm>
#include <stdexcept>

#include "device/discovery/CDiscoveryResponder.h"
#include "protocol/PduHeader.h"

CMulticastSocket::CMulticastSocket(TPEngine* engine)
    : NET_TOOL::TPMulticastClient(engine, kReceiveBufferSize, this), m_engine(engine)
{
}

CMulticastSocket::~CMulticastSocket()
{
    Close();
}

int CMulticastSocket::Send(CAutoBuffer* buffer)
{
    return SendTo(0, CRefPtr<CAutoBuffer>(buffer));
}

void CMulticastSocket::ReserveSendQueue(int datagrams)
{
    // Read by SendTo, which only the worker running OnData calls: no other thread races.
    m_sendQueueLimit = std::max(1000, datagrams);
}

const uint8_t* CMulticastSocket::NextPacket(int* length)
{
    const uint8_t* start = m_buffer + m_consumed;
    const int whole = PduHeader::NextMessageLength(start, size_t(m_buffered - m_consumed));
    // A negative length means the rest cannot be framed, so all of it is consumed; zero means no
    // whole message is left and the offset stays. In a 100-byte datagram, messages of 40 and 50
    // bytes are returned from offsets 0 and 40.
    if (whole < 0)
        m_consumed = m_buffered;
    if (whole <= 0)
        return nullptr;
    m_consumed += whole;
    *length = whole;
    return start;
}

int CMulticastSocket::OnData(void*, SOCKET, char* buffer, int bytesBuffered)
{
    m_buffer = reinterpret_cast<const uint8_t*>(buffer);
    m_buffered = bytesBuffered;
    m_consumed = 0;
    int length = 0;
    while (const uint8_t* packet = NextPacket(&length)) {
        if (packet[0] == kSearchRequest && m_owner)
            m_owner->AnswerDiscovery(packet, length);
    }
    m_buffer = nullptr;
    m_buffered = m_consumed = 0;
    // A datagram is a whole: its incomplete tail is dropped, never joined to the next one.
    return 0;
}

int CMulticastSocket::OnSendDone(void*, SOCKET, int)
{
    return 0;
}

int CMulticastSocket::OnDisconnect(void*, SOCKET)
{
    return 0;
}

int CMulticastSocket::OnConnect(void*, SOCKET)
{
    throw std::logic_error("The method or operation is not implemented.");
}

int CMulticastSocket::OnAccept(void*, SOCKET, const char*, int)
{
    return 0;
}
