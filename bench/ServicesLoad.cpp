// Discovery and alarm fan-out at scale: N real devices on loopback.
//   device_services_load [devices=1000] [subscribers=5] [cpus=4]
// Discovery: one search request, time until every device's reply has arrived.
// Alarm: `subscribers` logged-in clients per device subscribed to motion detection; time
// from the first RaiseAlarm to the last report received.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/CDevice.h"
#include "device/discovery/CDeviceRegistry.h"
#include "protocol/PduHeader.h"
#include "protocol/messages/CRepDiscovery.h"
#include "testkit/DeviceClient.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t0, Clock::time_point t1)
{
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

std::string AddressOf(int i)
{
    return "127.88." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
}

// A logged-in client subscribed to motion detection (type 2, switched on); closed when
// the device did not answer.
DeviceClient Subscribe(const std::string& ip, int port)
{
    DeviceClient client;
    if (!client.Connect(ip, port))
        return client;
    const Bytes login = client.Login("", "", false);
    // The empty check has to come before login[0]. A refused or missing login yields an empty
    // echo, so both kinds of failure end in the same Close below, and main recognises them by a
    // negative fd().
    const Bytes echo = !login.empty() && login[0] == PDU_CMD_LOGIN_REPLY ? client.SubscribeAlarm(2, 2) : Bytes{};
    if (echo.empty() || echo[0] != PDU_CMD_ALARM_REPLY)
        client.Close();
    return client;
}

// Returns 0 when all replies came and 1 otherwise, so that main can OR the rounds together.
int DiscoveryRound(int devices, int port)
{
    int listen = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int on = 1;
    // Must be set before bind. For UDP on Linux it allows several sockets to share the port,
    // provided each of them sets it.
    setsockopt(listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    int big = 16 << 20;
    // One request makes all devices answer this single socket almost at once, and datagrams that
    // don't fit the buffer are dropped. The forced variant can exceed the system limit but needs
    // privilege; the plain option is the fallback and is capped at that limit.
    if (setsockopt(listen, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big) != 0)
        setsockopt(listen, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(uint16_t(port));
    if (bind(listen, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
        std::perror("bind");
        return 1;
    }
    int sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Without this option the kernel refuses to send to a broadcast address.
    setsockopt(sender, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = inet_addr("127.255.255.255");
    uint8_t request[32] = {0xA3};

    const auto t0 = Clock::now();
    sendto(sender, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    int replies = 0;
    auto last = t0;
    uint8_t datagram[2048];
    while (replies < devices) {
        pollfd p{listen, POLLIN, 0};
        // The 3 seconds restart with every datagram, so they limit silence, not the whole round.
        // That final wait isn't in the printed time, because last stays at the latest reply.
        if (poll(&p, 1, 3000) != 1)
            break;
        ssize_t n = recv(listen, datagram, sizeof datagram, 0);
        // This socket is bound to the port the request is broadcast to, so the request itself can
        // arrive here too. Size and command byte keep it out of the count.
        if (n == CRepDiscovery::kSize && datagram[0] == PDU_CMD_QUERY_CONFIG_REPLY) {
            ++replies;
            last = Clock::now();
        }
    }
    std::printf("discovery: %d of %d replies, last after %.1f ms\n", replies, devices, MsSince(t0, last));
    close(listen);
    close(sender);
    return replies == devices ? 0 : 1;
}

int AlarmRound(std::vector<std::unique_ptr<CDevice>>& devices, const std::vector<DeviceClient>& clients)
{
    std::vector<int> fds;
    for (const DeviceClient& c : clients)
        fds.push_back(c.fd());
    int ep = epoll_create1(EPOLL_CLOEXEC);
    for (int fd : fds) {
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.fd = fd;
        epoll_ctl(ep, EPOLL_CTL_ADD, fd, &e);
    }
    const size_t expected = fds.size();
    // Indexed directly by descriptor, hence sized to the highest one plus one. Holds the bytes
    // received but not yet counted as a report.
    std::vector<size_t> pending(size_t(*std::max_element(fds.begin(), fds.end())) + 1, 0);
    Clock::time_point last{};
    size_t reports = 0;
    // The reader runs before the first alarm is raised, so arrivals are timed while the main
    // thread is still raising. Until the join, only this thread touches reports, last and pending.
    std::thread reader([&] {
        epoll_event events[256];
        uint8_t buf[4096];
        while (reports < expected) {
            int n = epoll_wait(ep, events, 256, 3000);
            if (n <= 0)
                break;
            for (int i = 0; i < n; ++i) {
                int fd = events[i].data.fd;
                // Epoll is level-triggered here, so anything beyond 4096 bytes is signalled again
                // by the next epoll_wait.
                ssize_t r = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
                if (r <= 0)
                    continue;
                pending[size_t(fd)] += size_t(r);
                // TCP may split or merge reports, so bytes are counted in units of 36. If 50 bytes
                // arrive, one report is counted and 14 remain; another 22 complete the second.
                while (pending[size_t(fd)] >= 36) {
                    pending[size_t(fd)] -= 36;
                    ++reports;
                    last = Clock::now();
                }
            }
        }
    });
    int channel = 0;
    const auto t0 = Clock::now();
    for (auto& d : devices)
        d->RaiseAlarm(2, &channel, 1);
    const auto raised = Clock::now();
    // Only after the join may reports and last be read here and the epoll descriptor be closed.
    reader.join();
    std::printf("alarm: %zu of %zu reports; all raised after %.1f ms, last report after %.1f ms\n", reports,
                expected, MsSince(t0, raised), MsSince(t0, last));
    close(ep);
    return reports == expected ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int subscribers = argc > 2 ? std::atoi(argv[2]) : 5;
    const int cpus = argc > 3 ? std::atoi(argv[3]) : 4;
    // Each engine has (processors + 1) workers with a descriptor each; pinning keeps 1000
    // devices and their clients under the descriptor limit.
    if (cpus > 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int c = 0; c < cpus; ++c)
            CPU_SET(c, &set);
        // Affects the calling thread, and threads created later inherit the mask, so it must
        // precede the first device.
        sched_setaffinity(0, sizeof set, &set);
    }
    const int discoveryPort = 25050;
    CDeviceRegistry::Instance().SetDiscoveryEndpoint("127.255.255.255", discoveryPort);

    std::vector<std::unique_ptr<CDevice>> devices;
    const int port = 37777;
    const auto s0 = Clock::now();
    for (int i = 0; i < count; ++i) {
        auto d = std::make_unique<CDevice>(4);
        const std::string ip = AddressOf(i);
        std::u16string wide(ip.begin(), ip.end());
        // The two calls signal success differently: Init with 0, Start with 1.
        if (d->Init() != 0 || d->Start(port, wide.c_str()) != 1) {
            std::fprintf(stderr, "device %d (%s) did not start\n", i, ip.c_str());
            return 1;
        }
        devices.push_back(std::move(d));
    }
    std::printf("%d devices started in %.0f ms\n", count, MsSince(s0, Clock::now()));

    int failed = 0;
    // A failed round is remembered, but the remaining ones still run.
    for (int round = 0; round < 3; ++round)
        failed |= DiscoveryRound(count, discoveryPort);

    std::vector<DeviceClient> clients;
    for (int i = 0; i < count; ++i)
        for (int s = 0; s < subscribers; ++s) {
            // Subscribing one after another means each client has its alarm reply before the first
            // alarm is raised.
            clients.push_back(Subscribe(AddressOf(i), port));
            if (clients.back().fd() < 0) {
                std::fprintf(stderr, "client of device %d did not subscribe\n", i);
                return 1;
            }
        }
    for (int round = 0; round < 3; ++round)
        failed |= AlarmRound(devices, clients);

    clients.clear();
    for (auto& d : devices) {
        d->Stop();
        d->Uninit();
    }
    return failed;
}
