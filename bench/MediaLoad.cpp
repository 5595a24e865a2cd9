// Load program for the live media path of simulated devices. Clients run in a second
// process (this program started again in "viewers" mode), so the device process is
// measured alone.
//
//   device_media_load fanout    [clients=1000] [seconds=5] [frameBytes=51200]
//       the device and a plain writer take turns, a second each, `seconds` turns each
//   device_media_load realistic [devices=100] [channels=4] [seconds=10] [files]
//       with "files": every channel fed by its own file source (file mode, one 30 s
//       recording of 4 Mbit/s shared by all) through liblumora.so instead of the feeder
//   device_media_load stalled   [seconds=10]
//
// Viewer process: reads lines on stdin, "<ip> <port> <channel> <read|stall>" to add a
// viewer, "plain <ip> <port> <count>" to add raw connections, "go" to connect them all
// (answers "ready <session of each viewer ...>"), "mark" (answers "bytes frames gaps
// misnumbered plainBytes"), "quit".
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "provider/CFileStreamSource.h"
#include "provider/DeviceFunctions.h"
#include "provider/LoginFileInfor.h"
#include "sdk/sifton/writer/CQvavGenerator.h"
#include "sdk/sifton/writer/CQvavWriter.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device/media/CChannel.h"
#include "device/connections/CDataCenter.h"
#include "device/CDevice.h"
#include "net/TPObject.h"
#include "protocol/PduHeader.h"
#include "protocol/messages/CRepRealPlayData.h"
#include "provider/CAVFrame.h"
#include "testkit/DeviceViewer.h"
#include "tools/ByteOrder.h"
#include "tools/PackedTime.h"
#include "tools/QvavHeader.h"

// Measures how simulated devices send live media, in one of three modes chosen by main. A mode
// starts its devices in this process and a ViewerProcess, which runs the same executable as
// "viewers" and is driven by text lines over two pipes. Frames enter through
// CChannel::OnReceiveFrame, cross loopback sockets, and are read by ReaderThread and counted by
// Consume; Mark brings the running totals back, and a measurement is the difference of two marks
// or, in Stalled, the total itself. The order matters: devices start first, then the viewers are
// planned and connected with "go", and only then are frames fed. At the end the viewers are told
// to quit and the devices are stopped.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kIFrame = 0xFD;
constexpr uint8_t kPFrame = 0xFC;
// Frames per group: one I-frame, then 24 P-frames. At the 25 fps of the realistic and stalled runs
// that is one second of stream.
constexpr int kGop = 25;

// ---- frames: QVAV header, total length at 12-15, source sequence at 24-27 ----

struct FrameSource {
    std::vector<uint8_t> iFrame, pFrame;
    // Number of the next frame. It picks the buffer as well as the stamp, so numbers 0, 25, 50 are
    // I-frames and a receiver can tell a missing frame from a jump.
    uint32_t sequence = 0;

    // Both sizes must be at least 28, because Next writes four bytes at offset 24. Bytes 8-11 stay
    // zero here: the number that Consume reads from them is not written by this source.
    FrameSource(int iBytes, int pBytes) : iFrame(size_t(iBytes)), pFrame(size_t(pBytes))
    {
        for (auto* f : {&iFrame, &pFrame}) {
            for (size_t i = 24; i < f->size(); ++i)
                (*f)[i] = uint8_t(i * 13);
            std::memcpy(f->data(), "QVAV", 4);
            putU32(f->data() + 12, uint32_t(f->size()));
        }
        iFrame[4] = kIFrame;
        pFrame[4] = kPFrame;
    }

    // The next frame of the stream, stamped; valid until the next call.
    CAVFrame Next(uint32_t packedTime)
    {
        std::vector<uint8_t>& f = sequence % kGop == 0 ? iFrame : pFrame;
        putU32(f.data() + 16, packedTime);
        putU32(f.data() + 24, sequence++);
        // Computed after the time and the sequence are stamped, so that it is taken from the
        // header as it will be sent.
        f[QvavHeader::kChecksumOffset] = QvavHeader::Checksum(f.data());
        CAVFrame frame;
        // The frame borrows the source's own buffer, so the source must outlive its use.
        frame.Data = f.data();
        frame.Length = int32_t(f.size());
        return frame;
    }
};

// Frame sizes for a bit rate at 25 fps with an I-frame four times a P-frame.
FrameSource ForBitRate(int bitsPerSecond)
{
    // 4 Mbit/s gives 20000 bytes per frame on average. A group weighs as much as 28 P-frames (4 +
    // 24), so p = 20000 * 25 / 28 = 17857 and the I-frame is 71428 bytes. The group then holds
    // 499996 of the 500000 bytes wanted, the rest being lost to rounding down.
    const double perFrame = bitsPerSecond / 8.0 / 25.0;
    const int p = int(perFrame * kGop / (4 + kGop - 1));
    return FrameSource(4 * p, p);
}

// ---- viewer process ----

struct ViewerConn {
    // Borrowed from the DeviceViewer or DeviceClient that opened the connection; nothing closes it
    // through this struct.
    int fd = -1;
    // Has a fixed size, given in adopt. It must hold the longest message whole, since Consume
    // makes room only by finishing messages.
    std::vector<uint8_t> buffer;
    // Bytes waiting at the front of the buffer. After Consume this is the start of a message whose
    // rest has not arrived.
    size_t have = 0;
    bool numbered = true; // false: the plain writer's frames, parsed alike but not numbered
    // Starts at 0, so the first frame of a connection is expected to carry number 1.
    uint32_t lastNumber = 0;
    // -1 until the first frame, so a viewer that joins a running stream at sequence 500 does not
    // count a gap for it.
    int64_t lastSequence = -1;
};

// Serves both as the increments of a single read and as the sums reported by "mark". The sums run
// from the start of the viewer process and are never reset, so callers that measure a period
// subtract two of them.
struct ViewerStats {
    uint64_t bytes = 0, frames = 0, gaps = 0, misnumbered = 0;
    uint64_t plainBytes = 0; // of the plain writer's connections, not in bytes
};

// Walks the whole messages at the front of the buffer, checks those that start a frame, and moves
// the unfinished rest to the front for the next read. Results are added to s, which the caller
// passes in zeroed.
void Consume(ViewerConn& c, ViewerStats& s)
{
    size_t at = 0;
    for (;;) {
        const uint8_t* m = c.buffer.data() + at;
        // A positive result is the length of a complete message, zero means that more bytes are
        // needed, and a negative one means that no message can be recognised here.
        const int total = PduHeader::NextMessageLength(m, c.have - at);
        if (total < 0) {
            // The stream is lost: count it, start again on the next bytes.
            ++s.misnumbered;
            at = c.have;
        }
        if (total <= 0)
            break;
        // A chunk that starts a frame carries its header.
        if (c.numbered && m[0] == PDU_CMD_REALPLAY_DATA && total >= 32 + 28 && std::memcmp(m + 32, "QVAV", 4) == 0) {
            // The frame follows a 32-byte message header, so 40 is byte 8 of the frame header and
            // 56 is byte 24, where FrameSource puts its sequence. The length test of 60 above
            // makes sure that bytes 56-59 are there.
            const uint32_t number = getU32(m + 40);
            const int64_t sequence = getU32(m + 56);
            ++s.frames;
            if (number != c.lastNumber + 1)
                ++s.misnumbered;
            // Counts breaks, not missing frames: going from sequence 7 to 10 adds one gap although
            // two frames are missing.
            if (c.lastSequence >= 0 && sequence != c.lastSequence + 1)
                ++s.gaps;
            c.lastNumber = number;
            c.lastSequence = sequence;
        }
        at += total;
    }
    // memmove, because the rest can overlap its new place when it is longer than the part
    // consumed.
    std::memmove(c.buffer.data(), c.buffer.data() + at, c.have - at);
    c.have -= at;
}

// Reads beside the command loop, so that a "mark" never stalls reading.
class ReaderThread {
public:
    // The stop descriptor is registered with a null pointer, which is how Run tells it from a
    // connection. The thread starts last, once the epoll instance it waits on is set up.
    explicit ReaderThread(int stopFd) : m_epoll(epoll_create1(0))
    {
        epoll_event stop{};
        stop.events = EPOLLIN;
        stop.data.ptr = nullptr;
        epoll_ctl(m_epoll, EPOLL_CTL_ADD, stopFd, &stop);
        m_thread = std::thread([this] { Run(); });
    }
    // Waits for Run to return, so the stop descriptor must have been written before; otherwise the
    // join blocks forever. The epoll descriptor is closed only when the thread no longer uses it.
    ~ReaderThread()
    {
        m_thread.join();
        close(m_epoll);
    }
    // Called from the command loop while Run may be waiting; epoll allows a descriptor to be added
    // during a wait. From the epoll_ctl call on, the reader thread works on c, so its buffer and
    // flags must be set before.
    void Add(ViewerConn* c)
    {
        fcntl(c->fd, F_SETFL, fcntl(c->fd, F_GETFL) | O_NONBLOCK);
        epoll_event add{};
        add.events = EPOLLIN;
        add.data.ptr = c;
        epoll_ctl(m_epoll, EPOLL_CTL_ADD, c->fd, &add);
    }
    // Adds instead of assigning, so that one sum can collect several readers. The counters are
    // loaded one by one without ordering: a mark taken during a read may include its bytes but not
    // yet its frames.
    void AddTo(ViewerStats& sum) const
    {
        sum.bytes += m_bytes.load(std::memory_order_relaxed);
        sum.frames += m_frames.load(std::memory_order_relaxed);
        sum.gaps += m_gaps.load(std::memory_order_relaxed);
        sum.misnumbered += m_misnumbered.load(std::memory_order_relaxed);
        sum.plainBytes += m_plainBytes.load(std::memory_order_relaxed);
    }

private:
    void Run()
    {
        epoll_event events[256];
        for (;;) {
            const int n = epoll_wait(m_epoll, events, 256, -1);
            for (int e = 0; e < n; ++e) {
                auto* c = static_cast<ViewerConn*>(events[e].data.ptr);
                // The stop event. It is never read from its descriptor, so it stays readable and a
                // single write ends every reader that watches it.
                if (!c)
                    return;
                // One recv per event is enough: the registration is level-triggered, so a socket
                // with bytes left is reported again by the next wait.
                const ssize_t got = recv(c->fd, c->buffer.data() + c->have, c->buffer.size() - c->have, 0);
                if (got <= 0)
                    continue;
                c->have += size_t(got);
                // Fresh for each read, so that Consume leaves just this read's increments to be
                // added to the shared counters.
                ViewerStats s;
                Consume(*c, s);
                (c->numbered ? m_bytes : m_plainBytes).fetch_add(uint64_t(got), std::memory_order_relaxed);
                m_frames.fetch_add(s.frames, std::memory_order_relaxed);
                m_gaps.fetch_add(s.gaps, std::memory_order_relaxed);
                m_misnumbered.fetch_add(s.misnumbered, std::memory_order_relaxed);
            }
        }
    }

    int m_epoll;
    std::atomic<uint64_t> m_bytes{0}, m_frames{0}, m_gaps{0}, m_misnumbered{0}, m_plainBytes{0};
    std::thread m_thread;
};

// One: with more, every send wakes an idle reader, and on a virtual machine the wake-ups
// then cost both sides more than the sends.
constexpr int kReaderThreads = 1;

// Runs the command loop until "quit" or the end of stdin, so it also ends when the parent's side
// of the pipe closes. Viewer and "plain" lines are only collected; "go" connects them and empties
// the lists.
int RunViewers()
{
    // Raises the soft descriptor limit to the hard one: a default fanout run needs at least 2000
    // sockets here, more than the usual soft limit of 1024.
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);

    struct Planned {
        std::string ip;
        int port, channel;
        bool stall;
    };
    struct PlannedPlain {
        std::string ip;
        int port, count;
    };
    std::vector<Planned> planned;
    std::vector<PlannedPlain> plain;
    std::vector<std::unique_ptr<DeviceViewer>> subs;
    // These and subs keep the sockets open. The readers know just the descriptor numbers, so both
    // lists must live until the readers have ended.
    std::vector<DeviceClient> plainClients;
    // Owned here, read by the reader threads through their epoll records.
    std::vector<std::unique_ptr<ViewerConn>> conns;
    const int stopFd = eventfd(0, 0);
    std::vector<std::unique_ptr<ReaderThread>> readers;
    for (int i = 0; i < kReaderThreads; ++i)
        readers.push_back(std::make_unique<ReaderThread>(stopFd));
    auto adopt = [&](int fd, bool numbered) {
        auto c = std::make_unique<ViewerConn>();
        c->fd = fd;
        c->numbered = numbered;
        // 128 KiB, room for four whole chunk messages of 30752 bytes and the start of another.
        c->buffer.resize(1 << 17);
        // Connections are dealt out to the readers in turn. The epoll record keeps the raw
        // pointer, which stays valid when conns grows, since growth moves the unique_ptr and not
        // the ViewerConn.
        readers[conns.size() % readers.size()]->Add(c.get());
        conns.push_back(std::move(c));
    };
    std::string cmd;
    while (std::getline(std::cin, cmd) && cmd != "quit") {
        std::istringstream in(cmd);
        std::string word;
        in >> word;
        if (word == "plain") {
            PlannedPlain p;
            in >> p.ip >> p.port >> p.count;
            plain.push_back(p);
        } else if (word == "mark") {
            ViewerStats sum;
            for (auto& r : readers)
                r->AddTo(sum);
            std::printf("%llu %llu %llu %llu %llu\n", (unsigned long long)sum.bytes, (unsigned long long)sum.frames,
                        (unsigned long long)sum.gaps, (unsigned long long)sum.misnumbered,
                        (unsigned long long)sum.plainBytes);
            std::fflush(stdout);
        } else if (word == "go") {
            std::string sessions;
            bool ok = true;
            for (auto& p : planned) {
                auto s = std::make_unique<DeviceViewer>();
                // Open stands before "&& ok" so that the remaining viewers are still tried after
                // one has failed.
                ok = s->Open(p.ip, p.port, p.channel, p.stall ? 4096 : 0) && ok;
                sessions += ' ';
                // Added in the order of the viewer lines, also for a viewer that failed, so the
                // caller can match sessions to its lines by position.
                sessions += std::to_string(s->session);
                const int subFd = s->sub.fd();
                subs.push_back(std::move(s));
                // A stalled viewer is kept open in subs but not given to a reader. Nothing here
                // reads its subscription socket, so the device's data backs up.
                if (!p.stall && subFd >= 0)
                    adopt(subFd, true);
            }
            for (auto& p : plain) {
                for (int i = 0; i < p.count; ++i) {
                    plainClients.emplace_back();
                    const bool connected = plainClients.back().Connect(p.ip, p.port);
                    ok = connected && ok;
                    if (connected)
                        adopt(plainClients.back().fd(), false);
                }
            }
            planned.clear();
            plain.clear();
            std::printf("%s%s\n", ok ? "ready" : "failed", sessions.c_str());
            std::fflush(stdout);
        } else if (!word.empty()) {
            Planned p;
            p.ip = word;
            std::string mode;
            in >> p.port >> p.channel >> mode;
            p.stall = mode == "stall";
            planned.push_back(p);
        }
    }
    const uint64_t one = 1;
    // An eventfd takes exactly 8 bytes. If the write fails, the readers would never wake and their
    // join would hang, so the process ends at once.
    if (write(stopFd, &one, sizeof one) != sizeof one)
        std::_Exit(0);
    // Joins the reader threads while the buffers and sockets they use still exist.
    readers.clear();
    return 0;
}

// ---- the device side ----

class ViewerProcess {
public:
    // To be called once. The child gets the read end of one pipe as stdin and the write end of the
    // other as stdout.
    bool Start(const char* self)
    {
        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        // The child must not keep the parent's ends: holding the write end of its own stdin, it
        // would never see the end of input.
        posix_spawn_file_actions_addclose(&actions, toChild[1]);
        posix_spawn_file_actions_addclose(&actions, fromChild[0]);
        char* argv[] = {const_cast<char*>(self), const_cast<char*>("viewers"), nullptr};
        // /proc/self/exe is the running program whatever path it was started by; self only serves
        // as argv[0].
        int rc = posix_spawn(&m_pid, "/proc/self/exe", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        // With the child's ends closed here, reading the answers reports end of file once the
        // child is gone, instead of blocking.
        close(toChild[0]);
        close(fromChild[1]);
        m_out = fdopen(toChild[1], "w");
        m_in = fdopen(fromChild[0], "r");
        return rc == 0;
    }
    ~ViewerProcess()
    {
        if (m_out) {
            Say("quit");
            std::fclose(m_out);
        }
        if (m_in)
            std::fclose(m_in);
        // Comes after the command pipe is closed, which ends the viewer's loop; waiting first
        // could block forever. It also reaps the child.
        if (m_pid > 0)
            waitpid(m_pid, nullptr, 0);
    }
    void Say(const std::string& line)
    {
        std::fprintf(m_out, "%s\n", line.c_str());
        // A stream on a pipe is fully buffered, so without the flush the line would stay here and
        // Ask would wait for an answer to it forever.
        std::fflush(m_out);
    }
    // For "go" and "mark", the commands that answer with one line; after another command this
    // would block. Returns an empty string when the viewer process has closed its output.
    std::string Ask(const std::string& line)
    {
        Say(line);
        // The answer must fit, or its rest would be taken for the next one. The "ready" line is
        // the long one: 1000 sessions of up to 10 digits and a space take about 11 KB of the 64.
        char answer[1 << 16];
        return std::fgets(answer, sizeof answer, m_in) ? std::string(answer) : std::string();
    }
    // An empty answer leaves all counts at zero.
    ViewerStats Mark()
    {
        ViewerStats s;
        std::istringstream in(Ask("mark"));
        in >> s.bytes >> s.frames >> s.gaps >> s.misnumbered >> s.plainBytes;
        return s;
    }

private:
    pid_t m_pid = -1;
    FILE* m_out = nullptr;
    FILE* m_in = nullptr;
};

struct RunningDevice {
    std::unique_ptr<CDevice> device;
    std::string ip;
    int port = 0;
};

// Tries ports 37777 to 37876 until Start returns 1, with a Stop after each failed attempt before
// the next. The port that worked is kept in d.port, which the viewer lines need.
bool StartDevice(RunningDevice& d, const std::string& ip, int channels)
{
    d.device = std::make_unique<CDevice>(channels);
    d.ip = ip;
    if (d.device->Init() != 0)
        return false;
    std::u16string wide(ip.begin(), ip.end());
    for (int port = 37777; port < 37877; ++port) {
        if (d.device->Start(port, wide.c_str()) == 1) {
            d.port = port;
            return true;
        }
        d.device->Stop();
    }
    return false;
}

// Does nothing for a device that was never created or has already been stopped.
void StopDevice(RunningDevice& d)
{
    if (!d.device)
        return;
    d.device->Stop();
    d.device->Uninit();
    d.device.reset();
}

// User and system time of all threads of this process. The viewer process is not included, which
// is why it is kept separate.
double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Resident size from the VmRSS line, which the kernel gives in kB; 0 if there is no such line.
long RssKiB()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(1 << 12, '\n');
    }
    return 0;
}

// Time of the calling thread alone. In Fanout that is the thread that feeds the frames, so its
// share can be told from the device's own threads.
double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + t.tv_nsec / 1e9;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

uint32_t Now() { return PackLocalTime(std::time(nullptr)); }

// One channel, many viewers, frames as fast as they go; and as many sockets that a plain
// loop writes the same chunked bytes to. The two take turns, so that a machine whose speed
// drifts slows both alike.
int Fanout(const char* self, int clients, int seconds, int frameBytes)
{
    // Declared before viewers, so on an early return the viewer process is ended before the device
    // is destroyed.
    RunningDevice d;
    if (!StartDevice(d, "127.0.50.1", 1)) {
        std::fprintf(stderr, "device did not start\n");
        return 1;
    }
    ViewerProcess viewers;
    if (!viewers.Start(self))
        return 1;
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.50.2", &addr.sin_addr);
    bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // The port was left at 0, so bind let the kernel choose one; it is read back here for the
    // "plain" line.
    socklen_t len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    listen(listener, 1024);
    for (int i = 0; i < clients; ++i)
        viewers.Say(d.ip + " " + std::to_string(d.port) + " 0 read");
    viewers.Say("plain 127.0.50.2 " + std::to_string(ntohs(addr.sin_port)) + " " + std::to_string(clients));
    std::string ready;
    // Asked on a thread of its own: the answer comes only after the plain connections are made,
    // and this thread has to accept them meanwhile. Nothing else may talk to the viewer process
    // until the join.
    std::thread go([&] { ready = viewers.Ask("go"); });
    // With the options the device's accepted sockets get, or the comparison measures the
    // socket buffers rather than the send path.
    std::vector<DeviceClient> plain;
    for (int i = 0; i < clients; ++i) {
        int fd = accept(listener, nullptr, nullptr);
        if (fd < 0)
            continue;
        int receive = NET_TOOL::TPObject::kDefaultReceiveBufferSize, send = NET_TOOL::TPObject::kDefaultSendBufferSize;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive, sizeof receive);
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &send, sizeof send);
        plain.emplace_back(fd);
    }
    go.join();
    if (ready.rfind("ready", 0) != 0) {
        std::fprintf(stderr, "viewers did not connect\n");
        return 1;
    }
    // Both frame kinds get the same size, so each frame fed costs as many bytes as one pass of the
    // plain writer.
    FrameSource source(frameBytes, frameBytes);
    CChannel* channel = d.device->GetChannel(0);
    std::vector<uint8_t> wire;
    // Cuts one frame into chunks, each behind its own message header, the last one shorter. The
    // bytes are built once and repeated, so their sequence never advances, and the viewer side
    // adopts these connections as not numbered.
    for (int pos = 0; pos < frameBytes; pos += CRepRealPlayData::kChunkSize) {
        const int chunk = std::min(CRepRealPlayData::kChunkSize, frameBytes - pos);
        std::vector<uint8_t> header(PduHeader::kSize);
        CRepRealPlayData::EncodeHeader(header.data(), 0, uint32_t(chunk));
        wire.insert(wire.end(), header.begin(), header.end());
        wire.insert(wire.end(), source.pFrame.begin() + pos, source.pFrame.begin() + pos + chunk);
    }
    auto feed = [&] {
        CAVFrame f = source.Next(Now());
        channel->OnReceiveFrame(&f);
    };
    auto write = [&] {
        for (DeviceClient& to : plain)
            to.SendBytes(wire);
    };
    struct Side {
        double seconds = 0, cpu = 0, feederCpu = 0;
        uint64_t bytes = 0, units = 0;
        std::vector<double> rates; // of each turn
    };
    // A turn: the first 0.3 s let the other side's bytes in flight drain, then one
    // measured second.
    auto turn = [&](auto&& step, bool device, Side& side) {
        const auto settle = Clock::now() + std::chrono::milliseconds(300);
        while (Clock::now() < settle)
            step();
        const ViewerStats before = viewers.Mark();
        const auto start = Clock::now();
        const double cpu = CpuSeconds(), feeder = ThreadCpuSeconds();
        uint64_t units = 0;
        while (Clock::now() - start < std::chrono::seconds(1)) {
            step();
            ++units;
        }
        // The second mark is taken before the elapsed time, so the time covers the whole span in
        // which the counted bytes arrived, including the wait for the answer.
        const ViewerStats after = viewers.Mark();
        const double elapsed = Seconds(Clock::now() - start);
        // Each side has its own byte counter in the viewer process, so late bytes of the other
        // side do not enter the result.
        const uint64_t bytes = device ? after.bytes - before.bytes : after.plainBytes - before.plainBytes;
        side.seconds += elapsed;
        side.cpu += CpuSeconds() - cpu;
        side.feederCpu += ThreadCpuSeconds() - feeder;
        side.bytes += bytes;
        side.units += units;
        side.rates.push_back(double(bytes) / elapsed);
    };
    // The first device turn only warms things up; its figures go to warm and are not reported.
    Side warm, device, writer;
    turn(feed, true, warm);
    for (int round = 0; round < seconds; ++round) {
        turn(feed, true, device);
        turn(write, false, writer);
    }
    plain.clear();
    close(listener);

    const double deviceRate = double(device.bytes) / device.seconds, plainRate = double(writer.bytes) / writer.seconds;
    // Each device turn against the plain turn right after it: the median of those pairs
    // is what a drifting machine disturbs least.
    std::vector<double> pairs;
    for (size_t i = 0; i < device.rates.size(); ++i)
        pairs.push_back(device.rates[i] / writer.rates[i]);
    // Needs at least one round, since the median and both ends are taken from this list. Five
    // rounds give the element at index 2, the middle one; four also give index 2, the upper of the
    // two in the middle.
    std::sort(pairs.begin(), pairs.end());
    auto range = [](std::vector<double> r) {
        std::sort(r.begin(), r.end());
        return std::to_string(int(r.front() / 1e6)) + "-" + std::to_string(int(r.back() / 1e6));
    };
    std::printf("fanout: %d viewers, %d-byte frames, %d turns of 1 s each\n", clients, frameBytes, seconds);
    std::printf("  device: %.0f MB/s to the viewers (turns %s; %.0f frames/s fed, %.2f cores, feeder thread "
                "%.0f%% busy)\n",
                deviceRate / 1e6, range(device.rates).c_str(), double(device.units) / device.seconds,
                device.cpu / device.seconds, 100.0 * device.feederCpu / device.seconds);
    std::printf("  plain writer: %.0f MB/s (turns %s; %.2f cores)\n", plainRate / 1e6, range(writer.rates).c_str(),
                writer.cpu / writer.seconds);
    std::printf("  ratio: %.0f%% of the bytes; per pair of turns median %.0f%% (%.0f-%.0f%%) (target >= 90%%)\n",
                100.0 * deviceRate / plainRate, 100.0 * pairs[pairs.size() / 2], 100.0 * pairs.front(),
                100.0 * pairs.back());
    viewers.Say("quit");
    StopDevice(d);
    return 0;
}

// Many devices, a few channels each at a real bit rate, one viewer per channel.
// File sources for every channel, through the provider's C interface.
struct FileFeed {
    // Empty until the directory exists, which tells the destructor whether there is anything to
    // remove.
    std::string folder;
    LoginFileInfor record;
    std::vector<std::unique_ptr<CFileStreamSource>> sources;

    bool Start(std::vector<RunningDevice>& devices, int channels)
    {
        char dir[] = "/tmp/tw-media-files-XXXXXX";
        if (!mkdtemp(dir))
            return false;
        folder = dir;
        record.FilePath = folder + "/feed.qvav";
        QvavStreamOptions options;
        options.seconds = 30;
        options.bitRate = 4000000;
        std::vector<uint8_t> bytes;
        CQvavGenerator generator(options);
        while (generator.Next(bytes)) {
        }
        CQvavWriter writer;
        writer.AddRaw(bytes);
        if (!writer.WriteFile(record.FilePath, nullptr))
            return false;
        for (auto& d : devices)
            for (int c = 0; c < channels; ++c) {
                // Held by pointer because the registration keeps to the object's address, which
                // must not change while the list grows.
                sources.push_back(std::make_unique<CFileStreamSource>());
                DEVICE_AddStreamReceive(sources.back().get(), d.device->GetChannel(c), 0);
                if (DEVICE_RegisterDeviceSource(&record, sources.back().get()) != 1)
                    return false;
            }
        return true;
    }
    // Before the devices stop: channels must be detached before they are deleted.
    void Stop()
    {
        // Clears the registrations before the sources they refer to are deleted. Stop is called by
        // Realistic and again by the destructor, and also when no source was ever started.
        DEVICE_ClearSrouce();
        sources.clear();
    }
    ~FileFeed()
    {
        Stop();
        if (!folder.empty()) {
            ::unlink(record.FilePath.c_str());
            ::rmdir(folder.c_str());
        }
    }
};

int Realistic(const char* self, int deviceCount, int channels, int seconds, bool files)
{
    std::vector<RunningDevice> devices(static_cast<size_t>(deviceCount));
    for (int i = 0; i < deviceCount; ++i) {
        // Every device has a loopback address of its own, so all can use the same port. The index
        // goes into the last octet, which limits a run to 255 devices.
        if (!StartDevice(devices[size_t(i)], "127.0.51." + std::to_string(i + 1), channels)) {
            std::fprintf(stderr, "device %d did not start\n", i);
            return 1;
        }
    }
    ViewerProcess viewers;
    if (!viewers.Start(self))
        return 1;
    for (auto& d : devices)
        for (int c = 0; c < channels; ++c)
            viewers.Say(d.ip + " " + std::to_string(d.port) + " " + std::to_string(c) + " read");
    if (viewers.Ask("go").rfind("ready", 0) != 0) {
        std::fprintf(stderr, "viewers did not subscribe\n");
        return 1;
    }
    // One source per channel, so that each stream has its own unbroken sequence.
    std::vector<FrameSource> sources;
    for (int i = 0; i < deviceCount * channels; ++i)
        sources.push_back(ForBitRate(4'000'000));
    // Declared after devices, so on an early return it is destroyed first, while the channels its
    // sources feed still exist.
    FileFeed feed;
    if (files && !feed.Start(devices, channels)) {
        std::fprintf(stderr, "file sources did not start\n");
        return 1;
    }
    const auto period = std::chrono::milliseconds(40);
    auto next = Clock::now();
    auto feedFor = [&](int frames) {
        if (files) {
            // The file sources deliver on their own, so this only waits as long as the frames
            // would take: 25 frames are one second.
            std::this_thread::sleep_for(period * frames);
            return;
        }
        for (int n = 0; n < frames; ++n) {
            // The deadline is advanced by a fixed step and kept across calls, so a late round does
            // not shift the following ones: sleep_until returns at once until the schedule is
            // caught up.
            next += period;
            const uint32_t now = Now();
            for (int i = 0; i < deviceCount * channels; ++i) {
                CAVFrame f = sources[size_t(i)].Next(now);
                // The sources are stored device by device: with 4 channels, index 6 is channel 2
                // of device 1.
                devices[size_t(i / channels)].device->GetChannel(i % channels)->OnReceiveFrame(&f);
            }
            std::this_thread::sleep_until(next);
        }
    };
    // One second of stream before the first mark, so that the start is not measured.
    feedFor(25);
    ViewerStats before = viewers.Mark();
    const double cpuStart = CpuSeconds();
    auto start = Clock::now();
    feedFor(25 * seconds);
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the last frames arrive
    ViewerStats after = viewers.Mark();
    const double elapsed = Seconds(Clock::now() - start);
    const double cpu = CpuSeconds() - cpuStart;
    // The default run expects 100 * 4 * 25 * 10 = 100000 frames; those of the warm-up second are
    // not in it.
    const uint64_t expected = uint64_t(deviceCount) * uint64_t(channels) * 25u * uint64_t(seconds);
    std::printf("realistic: %d devices x %d channels, 4 Mbit/s at 25 fps each, %.1f s, fed by %s\n", deviceCount,
                channels, elapsed, files ? "file sources" : "the feeder thread");
    // The elapsed time includes the 200 ms wait, so a 10 s run that receives all its frames shows
    // about 250 / 10.2 = 24.5 fps, not 25.
    std::printf("  %.2f fps per channel on average\n",
                double(after.frames - before.frames) / (double(deviceCount) * channels * elapsed));
    std::printf("  frames received %llu of %llu fed, gaps %llu, misnumbered %llu (target: no frame dropped)\n",
                (unsigned long long)(after.frames - before.frames), (unsigned long long)expected,
                (unsigned long long)(after.gaps - before.gaps),
                (unsigned long long)(after.misnumbered - before.misnumbered));
    std::printf("  device process CPU %.2f cores (target < 1), %.0f Mbit/s out\n", cpu / elapsed,
                double(after.bytes - before.bytes) * 8 / elapsed / 1e6);
    feed.Stop();
    viewers.Say("quit");
    for (auto& d : devices)
        StopDevice(d);
    return 0;
}

// One viewer that never reads beside one that does.
int Stalled(const char* self, int seconds)
{
    RunningDevice d;
    if (!StartDevice(d, "127.0.52.1", 1))
        return 1;
    ViewerProcess viewers;
    if (!viewers.Start(self))
        return 1;
    // Must be the first viewer line: the first session in the answer to "go" is taken as the
    // stalled one.
    viewers.Say(d.ip + " " + std::to_string(d.port) + " 0 stall");
    viewers.Say(d.ip + " " + std::to_string(d.port) + " 0 read");
    std::istringstream ready(viewers.Ask("go"));
    std::string word;
    uint32_t stalledSession = 0;
    ready >> word >> stalledSession;
    if (word != "ready") {
        std::fprintf(stderr, "viewers did not subscribe\n");
        return 1;
    }
    FrameSource source = ForBitRate(4'000'000);
    CChannel* channel = d.device->GetChannel(0);
    CDataCenter* center = d.device->DataCenter();
    // Taken after the viewers are connected, so the growth reported is that of the streaming
    // alone.
    const long rssStart = RssKiB();
    int maxQueued = 0;
    long maxRss = rssStart;
    auto next = Clock::now();
    for (int n = 0; n < 25 * seconds; ++n) {
        next += std::chrono::milliseconds(40);
        CAVFrame f = source.Next(Now());
        channel->OnReceiveFrame(&f);
        // Sampled right after the frame is handed over, before the pause in which a queue could
        // drain.
        maxQueued = std::max(maxQueued, center->SendQueueLength(stalledSession, 1));
        maxRss = std::max(maxRss, RssKiB());
        std::this_thread::sleep_until(next);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // No earlier mark is needed, since feeding began after the viewers connected. The stalled
    // viewer has no reader, so the counts are those of the reading one.
    ViewerStats s = viewers.Mark();
    std::printf("stalled: one viewer never reads, one reads; 4 Mbit/s at 25 fps for %d s\n", seconds);
    // An upper bound, because every buffer is counted as a full chunk: 100 buffers would be shown
    // as 2.93 MiB.
    std::printf("  stalled viewer: at most %d buffers queued, <= %.2f MiB (chunks of <= 30752 bytes; target < 4 MiB)\n",
                maxQueued, maxQueued * 30752.0 / (1 << 20));
    std::printf("  device process RSS grew by %.2f MiB at most\n", double(maxRss - rssStart) / 1024);
    std::printf("  reading viewer: %llu frames of %d, gaps %llu, misnumbered %llu (target: no drops)\n",
                (unsigned long long)s.frames, 25 * seconds, (unsigned long long)s.gaps,
                (unsigned long long)s.misnumbered);
    viewers.Say("quit");
    StopDevice(d);
    return 0;
}

// The fallback is used only when the argument is absent; atoi turns text that is not a number into
// 0.
int Arg(int argc, char** argv, int index, int fallback)
{
    return argc > index ? std::atoi(argv[index]) : fallback;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "viewers")
        return RunViewers();
    // Applies to the device process; the viewer process branched off above and raises its own
    // limit.
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    if (mode == "fanout")
        return Fanout(argv[0], Arg(argc, argv, 2, 1000), Arg(argc, argv, 3, 5), Arg(argc, argv, 4, 51200));
    if (mode == "realistic")
        return Realistic(argv[0], Arg(argc, argv, 2, 100), Arg(argc, argv, 3, 4), Arg(argc, argv, 4, 10),
                         argc > 5 && std::string(argv[5]) == "files");
    if (mode == "stalled")
        return Stalled(argv[0], Arg(argc, argv, 2, 10));
    std::fprintf(stderr, "usage: %s fanout|realistic|stalled [...]\n", argv[0]);
    return 2;
}
