/*
 * Simulates many devices in one process: one epoll thread accepts connections and answers
 * requests, while feeder threads write video frames straight to the subscribed sockets. A login
 * gives a main connection a key, sub-logins join that key, and a real-play request puts those
 * sub-connections on the subscriber lists of their channels. These lists are the meeting point of
 * the two sides, each guarded by its channel's lock. StartDevices must run before StartFeeding,
 * and feeding must stop before the devices do.
 */
#include "bench/CRawFarm.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "bench/BenchFrame.h"
#include "bench/CFrameGenerator.h"
#include "protocol/messages/CRepAlarm.h"
#include "protocol/messages/CRepKeeplive.h"
#include "protocol/messages/CRepLogin.h"
#include "protocol/messages/CRepRealPlayData.h"
#include "protocol/messages/CRepSubLogin.h"
#include "protocol/messages/CReqAlarm.h"
#include "protocol/messages/CReqRealPlay.h"
#include "protocol/messages/CReqSubLogin.h"
#include "protocol/PduHeader.h"
#include "tools/ByteOrder.h"
#include "tools/PackedTime.h"

// Owned by m_conns through a unique_ptr, so its address stays fixed while the vector grows; epoll
// events and subscriber lists hold that raw address. An fd of -1 marks a closed connection whose
// object still exists.
struct CRawFarm::Conn {
    int fd = -1;
    int device = 0;
    bool listener = false;
    uint32_t key = 0;    // own key; a sub-connection: its client's
    int subId = 0;       // 0 main
    uint32_t number = 0; // frames numbered on this connection (feeder, under the channel lock)
    Channel* channel = nullptr;
    std::vector<uint8_t> in;
};

// The lock covers the list, the frame numbers of its members and the sending itself.
struct CRawFarm::Channel {
    std::mutex lock;
    std::vector<Conn*> subscribers;
};

namespace {

void SendPdu(int fd, IPDU& pdu)
{
    int length = 0;
    unsigned char* block = pdu.Encode(&length);
    if (!block)
        return;
    // Replies are small; a full socket buffer here means a broken client.
    send(fd, block, size_t(length), MSG_NOSIGNAL | MSG_DONTWAIT);
    // Encode hands over a block that the caller must release with free.
    std::free(block);
}

} // namespace

CRawFarm::CRawFarm(const DeviceFarmOptions& options) : m_o(options) {}

CRawFarm::~CRawFarm()
{
    // Feeders hold raw pointers to channels and connections, so they must end before StopDevices
    // frees both.
    StopFeeding();
    StopDevices();
}

// Returns how many devices are listening. A device whose address cannot be bound is counted in
// m_failed and skipped, and the others keep their index.
int CRawFarm::StartDevices()
{
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    if (m_epoll < 0)
        return 0;
    // One flat array holds the channels of all devices: with 4 channels each, channel 3 of device
    // 2 is entry 2 * 4 + 3 = 11.
    for (int i = 0; i < m_o.devices * m_o.channels; ++i)
        m_channels.push_back(std::make_unique<Channel>());
    int started = 0;
    for (int i = 0; i < m_o.devices; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const int one = 1;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(m_o.port));
        inet_pton(AF_INET, BenchFrame::DeviceAddress(m_o.net, i).c_str(), &a.sin_addr);
        if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
            bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 128) != 0) {
            if (fd >= 0)
                close(fd);
            ++m_failed;
            continue;
        }
        auto c = std::make_unique<Conn>();
        c->fd = fd;
        c->device = i;
        c->listener = true;
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.ptr = c.get();
        epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev);
        m_listeners.push_back(fd);
        m_conns.push_back(std::move(c));
        ++started;
    }
    // Set before the thread starts, or Serve could see false and return at once.
    m_serving = true;
    m_server = std::thread([this] { Serve(); });
    return started;
}

void CRawFarm::StopDevices()
{
    m_serving = false;
    // Once the server thread has ended nobody else changes m_conns, so it can be closed and
    // cleared without a lock.
    if (m_server.joinable())
        m_server.join();
    for (auto& c : m_conns)
        if (c->fd >= 0)
            close(c->fd);
    m_conns.clear();
    m_listeners.clear();
    m_channels.clear();
    if (m_epoll >= 0)
        close(m_epoll);
    m_epoll = -1;
}

void CRawFarm::Close(Conn& c)
{
    if (c.fd < 0)
        return;
    if (c.channel) {
        // A feeder holds this lock while it sends, so Close waits for it. After the removal no
        // feeder can reach the descriptor, which may then be closed and its number reused.
        std::lock_guard<std::mutex> guard(c.channel->lock);
        auto& subs = c.channel->subscribers;
        subs.erase(std::remove(subs.begin(), subs.end(), &c), subs.end());
        c.channel = nullptr;
    }
    epoll_ctl(m_epoll, EPOLL_CTL_DEL, c.fd, nullptr);
    close(c.fd);
    // The object stays in m_conns because later events of the same epoll batch may still point at
    // it; Serve skips those and erases closed entries after the batch. Setting -1 before the loop
    // below also makes a repeated Close return at once.
    c.fd = -1;
    // Closing a main connection closes the whole client, as the device does.
    if (c.subId == 0 && c.key != 0)
        for (auto& other : m_conns)
            if (other.get() != &c && other->fd >= 0 && !other->listener && other->key == c.key)
                Close(*other);
}

void CRawFarm::Serve()
{
    std::vector<epoll_event> events(256);
    while (m_serving.load()) {
        // The 50 ms timeout bounds how long StopDevices waits for an idle server to notice
        // m_serving.
        const int n = epoll_wait(m_epoll, events.data(), int(events.size()), 50);
        for (int i = 0; i < n; ++i) {
            Conn& c = *static_cast<Conn*>(events[size_t(i)].data.ptr);
            if (c.fd < 0)
                continue;
            if (!c.listener) {
                OnReadable(c);
                continue;
            }
            // Takes all pending connections until accept4 fails. The listener is non-blocking, so
            // an empty queue ends the loop instead of stalling the thread.
            for (;;) {
                // Blocking sends: the baseline waits for a slow reader instead of dropping.
                const int fd = accept4(c.fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0)
                    break;
                auto conn = std::make_unique<Conn>();
                conn->fd = fd;
                // The address a client connected to decides its device, so the listener's index is
                // passed on.
                conn->device = c.device;
                epoll_event ev{};
                ev.events = EPOLLIN;
                ev.data.ptr = conn.get();
                epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev);
                m_conns.push_back(std::move(conn));
            }
        }
        // Forget closed connections now and then; nothing points at them any more.
        if (m_conns.size() > 4096 + size_t(m_o.devices) * size_t(m_o.channels + 1) * 2)
            m_conns.erase(std::remove_if(m_conns.begin(), m_conns.end(), [](const auto& p) { return p->fd < 0; }),
                          m_conns.end());
    }
}

// Reads at most one buffer per event; epoll is level-triggered here and reports the socket again
// while data remains.
void CRawFarm::OnReadable(Conn& c)
{
    uint8_t buffer[16384];
    const ssize_t n = recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        Close(c);
        return;
    }
    if (n < 0)
        return;
    c.in.insert(c.in.end(), buffer, buffer + n);
    size_t at = 0;
    for (;;) {
        // A negative result drops the connection, zero means the message is still incomplete, and
        // a positive one is the length of a whole message.
        const int whole = PduHeader::NextMessageLength(c.in.data() + at, c.in.size() - at);
        if (whole < 0) {
            Close(c);
            return;
        }
        if (whole == 0)
            break;
        OnMessage(c, c.in.data() + at, whole);
        if (c.fd < 0)
            return;
        at += whole;
    }
    // Removes the handled messages in one go and keeps an incomplete tail for the next read.
    c.in.erase(c.in.begin(), c.in.begin() + at);
}

void CRawFarm::OnMessage(Conn& c, uint8_t* message, int length)
{
    switch (message[0]) {
    case PDU_CMD_LOGIN: {
        // A repeated login on the same connection keeps its key, so sub-connections already joined
        // stay attached.
        if (c.key == 0)
            c.key = m_nextKey++;
        CRepLogin reply;
        reply.result = 1;
        reply.channelCount = uint32_t(m_o.channels);
        reply.sessionId = c.key;
        SendPdu(c.fd, reply);
        break;
    }
    case PDU_CMD_SUBLOGIN: {
        CReqSubLogin req;
        req.Decode(message, length);
        // Taking over the main connection's key is what links the two: real-play requests and
        // Close find sub-connections by it.
        c.key = req.sessionId;
        c.subId = req.connectionId;
        CRepSubLogin reply;
        reply.success = 1;
        reply.sessionId = req.sessionId;
        reply.version = 5;
        SendPdu(c.fd, reply);
        break;
    }
    case PDU_CMD_REALPLAY: {
        CReqRealPlay req;
        req.Decode(message, length);
        // Attaches the sub-connections that have logged in under this key so far; one that joins
        // later needs another request. Sub-connection 1 carries channel 0, and so on.
        for (auto& other : m_conns) {
            if (other->fd < 0 || other->key != c.key || other->subId < 1 || other->subId > m_o.channels)
                continue;
            const int channel = other->subId - 1;
            // A connection that already has a channel is passed over, so it is not listed twice
            // and would not get each frame double. A map value other than 1 does not stop a
            // running stream.
            if (req.channelMap[channel] != 1 || other->channel)
                continue;
            Channel* ch = m_channels[size_t(other->device * m_o.channels + channel)].get();
            // A feeder may be walking this list right now.
            std::lock_guard<std::mutex> guard(ch->lock);
            ch->subscribers.push_back(other.get());
            other->channel = ch;
        }
        break;
    }
    case PDU_CMD_ALARM: {
        CReqAlarm req;
        req.Decode(message, length);
        CRepAlarm reply;
        reply.channelCount = m_o.channels;
        reply.alarmType = req.alarmType;
        reply.operation = req.operation;
        SendPdu(c.fd, reply);
        break;
    }
    case PDU_CMD_KEEPALIVE: {
        CRepKeeplive reply;
        SendPdu(c.fd, reply);
        break;
    }
    default:
        break;
    }
}

void CRawFarm::StartFeeding()
{
    // Each feeder copies its channel pointers once when it starts, so the channels must exist by
    // then.
    m_feeders.Start(m_o.feeders, m_o.frameRate,
                    [this](int feeder, int feeders, CFeederPool::Ticks& ticks) { Feed(feeder, feeders, ticks); });
}

void CRawFarm::StopFeeding()
{
    m_feeders.Stop();
}

void CRawFarm::Feed(int feeder, int feeders, CFeederPool::Ticks& ticks)
{
    std::vector<std::pair<Channel*, uint32_t>> targets; // channel, its index in the device
    std::vector<uint32_t> sequences;
    // Channels are dealt out by remainder: with 3 feeders, feeder 1 gets entries 1, 4, 7 and so
    // on. Each channel has one feeder, so its sequence counter needs no lock.
    for (size_t i = 0; i < m_channels.size(); ++i)
        if (int(i) % feeders == feeder) {
            targets.push_back({m_channels[i].get(), uint32_t(int(i) % std::max(1, m_o.channels))});
            sequences.push_back(0);
        }
    CFrameGenerator gen(m_o.bitRate, m_o.frameRate, m_o.gop);
    std::vector<uint8_t> headers;
    std::vector<iovec> iov;
    while (ticks.Next()) {
        const uint32_t packed = PackLocalTime(std::time(nullptr));
        for (size_t t = 0; t < targets.size(); ++t) {
            // The sequence moves on even without subscribers, so a late one starts at a higher
            // value, whereas its own frame numbers start at 1.
            const int length = gen.Build(sequences[t]++, targets[t].second, packed);
            uint8_t* f = gen.MutableData();
            // Rounds up: a frame one byte longer than two full chunks takes three.
            const int chunks = (length + BenchFrame::kChunkSize - 1) / BenchFrame::kChunkSize;
            // Sized in full before the loop, because iov keeps pointers into this buffer and a
            // later growth would leave them dangling.
            headers.assign(size_t(chunks) * PduHeader::kSize, 0);
            iov.clear();
            for (int k = 0; k < chunks; ++k) {
                const int pos = k * BenchFrame::kChunkSize;
                const int n = std::min(BenchFrame::kChunkSize, length - pos);
                uint8_t* h = headers.data() + size_t(k) * PduHeader::kSize;
                CRepRealPlayData::EncodeHeader(h, targets[t].second, uint32_t(n));
                iov.push_back({h, size_t(PduHeader::kSize)});
                iov.push_back({f + pos, size_t(n)});
            }
            // Held for the sends to all subscribers, so a slow reader also delays Close and new
            // subscriptions on this channel.
            std::lock_guard<std::mutex> guard(targets[t].first->lock);
            for (Conn* c : targets[t].first->subscribers) {
                // Subscribers share one frame buffer, so the number is patched in before each send
                // and the header checksum computed again after it. iov points into the same buffer
                // and needs no change for this.
                putU32(f + BenchFrame::kFrameNumberOffset, ++c->number);
                f[BenchFrame::kChecksumOffset] = BenchFrame::HeaderChecksum(f);
                msghdr msg{};
                msg.msg_iov = iov.data();
                msg.msg_iovlen = iov.size();
                size_t left = size_t(length) + size_t(chunks) * PduHeader::kSize;
                // A blocking socket writes it all unless the peer went away.
                while (left > 0) {
                    const ssize_t sent = sendmsg(c->fd, &msg, MSG_NOSIGNAL);
                    // A failed send only ends this frame for this connection; closing it is left
                    // to the server thread, which sees the hangup through epoll.
                    if (sent <= 0)
                        break;
                    left -= size_t(sent);
                    size_t skip = size_t(sent);
                    // Steps over what was written: with entries of 10 and 100 bytes and 30 sent,
                    // the first is dropped and the second moves on by 20, leaving 80.
                    while (skip > 0 && msg.msg_iovlen > 0) {
                        if (skip >= msg.msg_iov->iov_len) {
                            skip -= msg.msg_iov->iov_len;
                            ++msg.msg_iov;
                            --msg.msg_iovlen;
                        } else {
                            msg.msg_iov->iov_base = static_cast<uint8_t*>(msg.msg_iov->iov_base) + skip;
                            msg.msg_iov->iov_len -= skip;
                            skip = 0;
                        }
                    }
                }
                // Rebuild the vector a partial write advanced.
                for (int k = 0, j = 0; k < chunks; ++k, j += 2) {
                    const int pos = k * BenchFrame::kChunkSize;
                    iov[size_t(j)] = {headers.data() + size_t(k) * PduHeader::kSize, size_t(PduHeader::kSize)};
                    iov[size_t(j) + 1] = {f + pos, size_t(std::min(BenchFrame::kChunkSize, length - pos))};
                }
            }
        }
        ticks.Done(targets.size());
    }
}

// Locks one channel after another, so the total may mix slightly different moments while clients
// come and go.
long long CRawFarm::Subscribers() const
{
    long long total = 0;
    for (const auto& ch : m_channels) {
        std::lock_guard<std::mutex> guard(ch->lock);
        total += (long long)ch->subscribers.size();
    }
    return total;
}

FeederCounters CRawFarm::Feeders() const
{
    return m_feeders.Counters();
}
