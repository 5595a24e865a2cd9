#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

class CAutoBuffer;
class CTcpSocket;

// One logged-in client: its main connection and its sub-connections by sub id. Holds the
// sockets without owning them; the registry (CDataCenter) owns and guards everything here.
class CUserConn {
public:
    explicit CUserConn(CTcpSocket* main) : m_main(main) {}

    CTcpSocket* Main() const { return m_main; }
    CTcpSocket* FindSub(uint32_t subId) const;
    // False when the sub id is taken.
    bool InsertSub(uint32_t subId, CTcpSocket* connection);
    // The connection removed, or null when the id is absent.
    CTcpSocket* DetachSub(uint32_t subId);
    // Appends the main connection, then the sub-connections in ascending id order; the
    // user holds no connection afterwards.
    void CollectAll(std::vector<CTcpSocket*>& out);
    // The transport tick of every sub-connection, then of the main connection. The main
    // connection's time-out may delete this user: nothing of it is touched after that.
    void Tick();
    // Sub id 0 is the main connection, any other the sub-connection with that id. The
    // result of the queueing, or -1 when there is no such connection.
    int Send(int subId, CAutoBuffer* buffer);
    // Send to a connection already found; the registry's connection lock held.
    static int SendOn(CTcpSocket* target, CAutoBuffer* buffer);

    size_t SubCount() const { return m_subs.size(); }
    // The receive buffers of its connections.
    size_t ReceiveBufferBytes() const;

private:
    // A 0xBC message: congestion, chunks and per-connection frame numbers.
    static int SendMedia(CTcpSocket* target, CAutoBuffer* message);

    CTcpSocket* m_main;
    std::map<uint32_t, CTcpSocket*> m_subs;
};
