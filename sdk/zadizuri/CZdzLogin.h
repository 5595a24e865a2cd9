#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CZdzConnection;
class CZdzPlay;
class CZdzSdk;
class IPDU;

// One login to a device: the main connection, a sub-connection per played channel and
// the plays. Its end is either the SDK's (logout, clean-up) or a loss; whichever comes
// first wins, so a lost login is reported once and a logged-out one never.
//
// No callback runs under any of its locks. Lock order: docs/architecture.md (Locks).
class CZdzLogin : public std::enable_shared_from_this<CZdzLogin> {
public:
    static constexpr int kReplyWaitMs = 5000;
    // Devices up to this many channels send channel i on sub-connection i + 1.
    static constexpr int kMappedChannels = 16;

    CZdzLogin(std::shared_ptr<CZdzSdk> sdk, int32_t handle, std::string address, uint16_t port);
    ~CZdzLogin();

    int32_t Handle() const { return m_handle; }
    const std::string& Address() const { return m_address; }
    uint16_t Port() const { return m_port; }
    bool IsLive() const { return m_state.load() == STATE_LIVE; }

    // Connects and logs in; on failure the error code in *error.
    bool Open(const char* ip, const char* user, const char* password, uint8_t* deviceInfo, int* error);
    std::shared_ptr<CZdzPlay> StartLive(int channel);
    // After the play stopped: the channel's stop when it was the channel's last play,
    // and its sub-connection closed. False when the login is no longer live.
    bool Release(const CZdzPlay& play);

    bool QueryInfo(int type, char* buffer, int size, int* returned, int waitMs);
    bool GetConfig(uint32_t command, void* buffer, uint32_t size, uint32_t* returned, int waitMs);
    bool GetConfigText(const char* name, int channel, char* buffer, uint32_t size, int* written, int waitMs);

    // The SDK ends it (logout or clean-up); false when it had ended or was lost before.
    bool End(bool sendLogout);
    // A connection ended by itself or broke the protocol: reported to the SDK once.
    void Lose(const char* reason);
    // Plays stopped, connections closed, the login out of the SDK's tables.
    void Shutdown(bool sendLogout);

    void Tick();
    // A joined media block of `channel`, on a worker.
    void OnMedia(int channel, const uint8_t* block, size_t length);

private:
    enum State { STATE_OPENING, STATE_LIVE, STATE_ENDED, STATE_LOST };
    struct ChannelEntry {
        std::shared_ptr<CZdzConnection> sub; // null when the media comes on the main connection
        std::vector<std::shared_ptr<CZdzPlay>> plays;
    };

    // One request and its reply on the main connection, one at a time.
    bool Exchange(IPDU& request, uint8_t replyCommand, int replyType, int waitMs, std::vector<uint8_t>* reply);
    bool FetchNames(int waitMs, std::vector<std::string>* names);
    std::shared_ptr<CZdzConnection> OpenSub(int channel, int connectionId);
    // Asks the main connection to start or stop `channel`; waits for the answer only
    // where the device gives one (protocol version 6 on).
    bool RequestPlay(int channel, bool start);
    int ConnectionIdOf(int channel) const;
    std::vector<std::shared_ptr<CZdzConnection>> Connections();

    const std::shared_ptr<CZdzSdk> m_sdk;
    const int32_t m_handle;
    const std::string m_address; // as the caller gave it
    const uint16_t m_port;
    std::string m_ip; // blanks trimmed
    std::atomic<int> m_state{STATE_OPENING};
    std::atomic<int32_t> m_transaction{0};

    // Set by Open.
    int m_channelCount = 0;
    int m_version = 0;
    uint32_t m_session = 0;

    std::mutex m_startLock;
    std::mutex m_requestLock;
    std::mutex m_lock; // m_main, m_channels
    std::shared_ptr<CZdzConnection> m_main;
    std::map<int, ChannelEntry> m_channels;
};
