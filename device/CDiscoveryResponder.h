#pragma once

// The process-wide LAN discovery responder: created when the first device starts and
// freed when the last running device stops.
class CDiscoveryResponder {
public:
    CDiscoveryResponder() = default;
    virtual ~CDiscoveryResponder() = default;
    CDiscoveryResponder(const CDiscoveryResponder&) = delete;
    CDiscoveryResponder& operator=(const CDiscoveryResponder&) = delete;

    // 0 when the socket opened.
    int Start(const char* ip);
};

// Creates and starts the responder unless one runs. True when none runs afterwards.
bool EnsureDiscovery(const char* ip);
