#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/manager/ISourceProvider.h"

// A provider without engines: it keeps a ledger of attachments, refuses the logins a
// test names, and remembers what was built, registered and freed. Thread-safe, as the
// manager's worker and the disconnect callback call it from their own threads.
class CFakeSourceProvider : public ISourceProvider {
public:
    struct Attachment {
        CStreamSource* source;
        IDataReceiver* receiver;
        int reTimeKey;
        bool operator==(const Attachment&) const = default;
    };
    // What the manager put into the login record of one built source.
    struct Built {
        CStreamSource* source = nullptr;
        bool device = false;
        std::string deviceIp;
        uint16_t devicePort = 0;
        std::string userName;
        std::string password;
        int channelID = 0;
        std::string filePath;
        bool loadIntoMemory = false;
    };

    CFakeSourceProvider() = default;
    ~CFakeSourceProvider() override;

    // Registration of a device source at this address (as given), or of this file, fails.
    void RefuseLogin(const std::string& deviceIpOrFilePath);
    // While held, registrations wait (at most 10 s), as a slow login would.
    void HoldRegistrations(bool hold);

    std::vector<Attachment> Ledger() const;
    std::vector<Built> BuiltSources() const;
    // The sources registered and not unregistered or cleared since.
    std::set<CStreamSource*> Registered() const;
    int RegisterCalls() const;
    int ClearCalls() const;
    int LiveSources() const;
    // Provider calls that named a source already freed, or detached what was not attached.
    std::vector<std::string> Errors() const;
    DisconnectCallback Callback() const;
    // The order of the calls that shut the provider down: "unregister callback", "clear",
    // "detach", "unregister source".
    std::vector<std::string> Calls() const;
    // Empties that list, which grows by a call per detach (load programs run for long).
    void ForgetCalls();
    // Calls the registered callback as the network SDK's thread would.
    void ReportDisconnect(const char* deviceIp, int devicePort);

    void RegisterUserDisConnect(DisconnectCallback callback) override;
    std::unique_ptr<RegisteredSource> BuildDeviceSource(const std::string& deviceIp, uint16_t devicePort,
                                                        const std::string& userName, const std::string& password,
                                                        int channelID) override;
    std::unique_ptr<RegisteredSource> BuildFileSource(const std::string& filePath, bool loadIntoMemory) override;
    bool RegisterDeviceSource(RegisteredSource& source) override;
    bool UnRegisterDeviceSource(CStreamSource* source) override;
    void AddStreamReceive(CStreamSource* source, IDataReceiver* receiver, int reTimeKey) override;
    void RemoveStreamReceive(CStreamSource* source, IDataReceiver* receiver, int reTimeKey) override;
    void ClearSource() override;

    // Called by a fake source as it is freed: its attachments go with it.
    void OnSourceFreed(CStreamSource* source);

private:
    std::unique_ptr<RegisteredSource> Build(const Built& built);
    bool Alive(CStreamSource* source, const char* call); // with m_lock held

    mutable std::mutex m_lock;
    std::condition_variable m_released;
    bool m_hold = false;
    std::mutex m_callbackLock; // held while the callback runs, so replacing it waits
    DisconnectCallback m_callback = nullptr;
    std::set<std::string> m_refused;
    std::vector<Attachment> m_ledger;
    std::vector<Built> m_built;
    std::set<CStreamSource*> m_live;
    std::set<CStreamSource*> m_registered;
    std::vector<std::string> m_errors;
    std::vector<std::string> m_calls;
    int m_registerCalls = 0;
    int m_clearCalls = 0;
};
