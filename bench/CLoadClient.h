#pragma once
// The load client: logs in to many simulated devices over loopback, opens one
// sub-connection per channel, asks for live video, subscribes to alarms, and checks every
// frame it receives. A few epoll threads share the sessions; each thread owns its own.
#include <cstdint>
#include <string>
#include <vector>

#include "bench/CLatencyStats.h"
#include "bench/CMediaChecker.h"

struct LoadClientOptions {
    std::string net = "127.0"; // device i listens on net.(i/250+1).(i%250+1)
    int firstDevice = 0;
    int devices = 1;
    int port = 37777;
    int channels = 4;        // channels asked of each device (capped by its channel count)
    int threads = 4;
    double durationSec = 30; // the whole run
    double warmupSec = 5;    // frame rates are measured from here to the end
    int alarmType = 2;       // 0: no alarm subscription
    int churnMinMs = 0;      // > 0: a session closes after [min, max] ms of streaming and reconnects
    int churnMaxMs = 0;
    int probesPerSecond = 0; // extra logins on short-lived connections, for the latency figure
    int keepAliveMs = 20000; // the device closes a main connection silent for 60 s
    int discoverPort = 0;    // > 0: first search on 127.255.255.255 at this port and count the replies
    uint32_t seed = 1;
};

struct LoadClientResult {
    MediaCounters media;
    CLatencyStats loginLatency; // login request to reply, micros, session logins
    CLatencyStats probeLatency; // the same for the probes
    uint64_t sessionsStarted = 0;
    uint64_t sessionsStreaming = 0; // sessions that reached streaming (reconnects included)
    uint64_t churnCloses = 0;
    uint64_t unexpectedCloses = 0;  // a connection ended that the client did not close
    uint64_t connectFailures = 0;
    uint64_t loginTimeouts = 0;
    uint64_t subLoginFailures = 0;
    uint64_t alarmEchoes = 0;
    uint64_t alarmReports = 0;
    uint64_t heartbeats = 0;        // 0xB1 on sub-connections
    uint64_t keepAliveReplies = 0;  // 0xB1 on main connections
    uint64_t otherMessages = 0;
    uint64_t protocolErrors = 0;    // an impossible header: the connection was dropped
    uint64_t bytesReceived = 0;
    uint64_t probesSkipped = 0;
    int discovered = -1;            // devices answering discovery, -1 when not asked
    double windowSec = 0;
    std::vector<double> fps;        // per sub-connection streaming the whole window
};

class CLoadClient {
public:
    explicit CLoadClient(const LoadClientOptions& options) : m_options(options) {}
    // Blocks for the run's duration; stops by itself.
    LoadClientResult Run();

private:
    int Discover() const;
    LoadClientOptions m_options;
};
