#pragma once
// The process's registered sources and the login table that live sources of one real
// device share. Reached from the application's UI and worker threads and from the
// network SDK's disconnect thread, so everything here is under one lock.
//
// Lock order: docs/architecture.md (Locks). The disconnect callback is called without it; Login does its slow work (indexing, the SDK login) without it.
#include "provider/DeviceFunctions.h"

#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class CStreamSource;

struct LoginKey {
    std::string address;
    uint16_t port = 0;
    // Byte-wise: addresses differing in case or by a space are different devices.
    bool operator<(const LoginKey& other) const
    {
        const int c = address.compare(other.address);
        return c != 0 ? c < 0 : port < other.port;
    }
};

class CSourceRegistry {
public:
    // Inserts at the front: walks run from the newest registration to the oldest.
    void Insert(CStreamSource* source);
    // The first entry for `source` that has an engine: stop it, remove the entry, true.
    bool Unregister(CStreamSource* source);
    // Removes every entry for a source being destroyed, waiting for a walk in progress.
    void Forget(CStreamSource* source);
    void StartEngines();
    void StopEngines();
    // Stops every engine, logs every source out and empties the list and the login table
    // in place (other threads may be about to use the registry).
    void Clear();
    bool Contains(const CStreamSource* source) const;
    std::vector<CStreamSource*> Sources() const;

    long FindLogin(const std::string& address, uint16_t port) const;
    // Replaces an existing entry for the key.
    void SetLogin(const std::string& address, uint16_t port, long handle);
    void EraseLogin(const std::string& address, uint16_t port);
    // Erases the entry for the key: true when there was one.
    bool TakeLogin(const std::string& address, uint16_t port);
    size_t LoginCount() const;

    UserDisConnectCallback RegisterUserDisConnect(UserDisConnectCallback callback);
    // A lost SDK connection: when a callback is registered and the table holds the lost
    // handle for the device, call it (without the lock), then erase the device's entry if
    // it still holds the lost handle. Otherwise: nothing.
    void OnSdkDisConnect(long handle, const char* address, int port);

private:
    // Re-entrant: a walk calls LoginOut under it, and a live LoginOut reaches the table.
    mutable std::recursive_mutex mutex_;
    std::condition_variable_any callbackEnded_;
    std::list<CStreamSource*> sources_; // not owned
    std::map<LoginKey, long> logins_;
    UserDisConnectCallback callback_ = nullptr;
    // Calls of a callback in flight, with their threads.
    std::vector<std::pair<std::thread::id, UserDisConnectCallback>> callbacksRunning_;
};

// The registry; never freed, so a thread that reaches it during clearing finds it whole.
CSourceRegistry& GetSourceRegistry();

// The network SDK's disconnect hook (login handle, device address, port, user value).
void OnSdkDisConnect(long handle, const char* address, int port, long user);
