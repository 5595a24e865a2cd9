/*
 * Runs one login to a device: it opens the main connection, exchanges requests for replies, shares
 * channels between plays and takes everything down again. m_lock guards m_main and m_channels and
 * is not held while waiting for the network or calling a play. m_requestLock admits one exchange
 * at a time on the main connection, and m_startLock one start of a play. m_state leaves opening
 * for live, and either of these for ended or lost; whoever makes the move does the work that goes
 * with it.
 */
#include "sdk/zadizuri/CZdzLogin.h"

#include <chrono>
#include <cstring>
#include <string_view>
#include <thread>

#include "protocol/PduHeader.h"
#include "protocol/messages/CRepChannelInfo.h"
#include "protocol/messages/CRepLogin.h"
#include "protocol/messages/CRepRealPlay.h"
#include "protocol/messages/CRepSubLogin.h"
#include "protocol/messages/CRepSysInfo.h"
#include "protocol/messages/CReqChannelInfo.h"
#include "protocol/messages/CReqLogin.h"
#include "protocol/messages/CReqLogout.h"
#include "protocol/messages/CReqRealPlay.h"
#include "protocol/messages/CReqSubLogin.h"
#include "protocol/messages/CReqSysInfo.h"
#include "sdk/EncodeText.h"
#include "sdk/zadizuri/CZdzConnection.h"
#include "sdk/zadizuri/CZdzPlay.h"
#include "sdk/zadizuri/CZdzSdk.h"
#include "sdk/zadizuri/Zadizuri.h"
#include "tools/ByteOrder.h"

namespace {

// The device-information area: channel count, protocol version; byte 52 the JSON flag,
// 0 as no device of ours speaks JSON.
constexpr int kInfoChannelCount = 0;
constexpr int kInfoVersion = 1;
// The device record: the channel count at this byte.
constexpr int kConfigChannelCount = 181;
// The protocol version from which replies to sub-login and real-play are texts.
constexpr int kTextRepliesVersion = 6;
// How long a logout waits for its message to leave.
constexpr int kLogoutFlushMs = 200;

// Copies at most kFieldSize bytes, and a null text leaves the field as it was.
void CopyField(char* field, const char* text)
{
    // A full field carries no NUL, as the login message wants it.
    if (text)
        std::memcpy(field, text, strnlen(text, CReqLogin::kFieldSize));
}

// Empty names are kept, so that a name's index stays its channel number: "Door&&&&Yard" gives
// "Door", "" and "Yard", with Yard at index 2.
std::vector<std::string> SplitNames(std::string_view text)
{
    std::vector<std::string> names;
    if (text.empty())
        return names;
    size_t at = 0;
    for (;;) {
        size_t end = text.find("&&", at);
        names.emplace_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        if (end == std::string_view::npos)
            return names;
        at = end + 2;
    }
}

} // namespace

CZdzLogin::CZdzLogin(std::shared_ptr<CZdzSdk> sdk, int32_t handle, std::string address, uint16_t port)
    : m_sdk(std::move(sdk)), m_handle(handle), m_address(std::move(address)), m_port(port)
{
}

CZdzLogin::~CZdzLogin() = default;

// The object must already be owned by a shared_ptr, since the connection gets a weak pointer to it
// and the SDK a shared one. A failure after the connection is published goes through Shutdown,
// which takes it back and closes it.
bool CZdzLogin::Open(const char* ip, const char* user, const char* password, uint8_t* deviceInfo, int* error)
{
    m_ip = ip;
    auto main = std::make_shared<CZdzConnection>(m_sdk->Engine(), weak_from_this(), true, -1);
    if (main->Open(m_ip.c_str(), m_port) != 0) {
        *error = ZDZ_ERROR_CONNECT;
        return false;
    }
    {
        // Published before the login request, because Exchange takes the connection from m_main
        // and Lose reaches its waiting reply the same way.
        std::lock_guard<std::mutex> lock(m_lock);
        m_main = main;
    }
    CReqLogin request;
    request.bodyForm = true;
    CopyField(request.userName, user);
    CopyField(request.password, password);
    std::vector<uint8_t> bytes;
    if (!Exchange(request, PDU_CMD_LOGIN_REPLY, CZdzReplySlot::kAnyType, kReplyWaitMs, &bytes)) {
        *error = ZDZ_ERROR_TIMEOUT;
        Shutdown(false);
        return false;
    }
    CRepLogin reply;
    reply.Decode(bytes.data(), int(bytes.size()));
    if (!reply.result) {
        *error = reply.detailCode;
        Shutdown(false);
        return false;
    }
    m_channelCount = int(reply.channelCount);
    m_version = reply.version;
    m_session = reply.sessionId;
    // Beyond 16 channels channel 0 comes on the main connection.
    if (m_channelCount > kMappedChannels)
        main->SetMediaChannel(0);
    // A connection lost during the login has already moved the state to lost. The exchange then
    // fails, and the caller gets an error instead of a live login without a connection.
    int expected = STATE_OPENING;
    if (!m_sdk->AddLogin(shared_from_this()) || !m_state.compare_exchange_strong(expected, STATE_LIVE)) {
        *error = ZDZ_ERROR_TIMEOUT; // lost while logging in
        Shutdown(false);
        return false;
    }
    // The area is optional, but when given it must hold ZDZ_DEVICE_INFO_SIZE bytes, as it is
    // cleared in full.
    if (deviceInfo) {
        std::memset(deviceInfo, 0, ZDZ_DEVICE_INFO_SIZE);
        deviceInfo[kInfoChannelCount] = uint8_t(m_channelCount);
        deviceInfo[kInfoVersion] = uint8_t(m_version);
    }
    return true;
}

// Holds m_requestLock from Expect to the end of the wait, so two callers cannot mix up their
// replies in the one slot. A caller may therefore wait longer than waitMs, since the time spent
// getting the lock is not counted.
bool CZdzLogin::Exchange(IPDU& request, uint8_t replyCommand, int replyType, int waitMs, std::vector<uint8_t>* reply)
{
    std::lock_guard<std::mutex> exchange(m_requestLock);
    std::shared_ptr<CZdzConnection> main;
    {
        // The copy keeps the connection alive during the wait while m_lock stays free, so Lose and
        // Shutdown can get in and fail the reply early.
        std::lock_guard<std::mutex> lock(m_lock);
        main = m_main;
    }
    if (!main)
        return false;
    // Set before sending: the reply may arrive on another thread before SendPdu returns, and an
    // unexpected one is dropped.
    main->Reply().Expect(replyCommand, replyType);
    if (main->SendPdu(request) != 0) {
        main->Reply().Wait(0, nullptr);
        return false;
    }
    return main->Reply().Wait(waitMs, reply);
}

int CZdzLogin::ConnectionIdOf(int channel) const
{
    // With 16 channels or fewer, channel 0 has connection 1. Above that, channel 0 is on the main
    // connection and channel 1 has connection 1.
    return m_channelCount <= kMappedChannels ? channel + 1 : channel;
}

// Opens a second TCP connection and ties it to this login by the session number from the login
// reply. Returns null on failure. The request lock is not needed, because no other thread uses the
// new connection's reply slot yet.
std::shared_ptr<CZdzConnection> CZdzLogin::OpenSub(int channel, int connectionId)
{
    auto sub = std::make_shared<CZdzConnection>(m_sdk->Engine(), weak_from_this(), false, channel);
    if (sub->Open(m_ip.c_str(), m_port) != 0)
        return nullptr;
    CReqSubLogin request;
    request.sessionId = m_session;
    request.connectionId = connectionId;
    request.transactionId = ++m_transaction;
    request.textForm = m_version >= kTextRepliesVersion;
    // The reply comes in the form of the request, so both the command and the type waited for
    // depend on textForm.
    sub->Reply().Expect(request.textForm ? PDU_CMD_TEXT : PDU_CMD_SUBLOGIN,
                        request.textForm ? int(PDU_CODE_SUBLOGIN_REPLY) : CZdzReplySlot::kAnyType);
    std::vector<uint8_t> bytes;
    bool ok = sub->SendPdu(request) == 0 && sub->Reply().Wait(kReplyWaitMs, &bytes);
    if (ok) {
        CRepSubLogin reply;
        reply.Decode(bytes.data(), int(bytes.size()));
        ok = reply.success != 0;
    }
    if (!ok) {
        m_sdk->CloseConnection(sub);
        return nullptr;
    }
    return sub;
}

// What true means depends on the path: a start in version 6 or later waits for the device's
// answer, while an older start and any stop are only queued for sending.
bool CZdzLogin::RequestPlay(int channel, bool start)
{
    CReqRealPlay request;
    if (m_version < kTextRepliesVersion && m_channelCount <= kMappedChannels) {
        // One map for the whole login: a 0 would stop that channel for every source.
        std::lock_guard<std::mutex> lock(m_lock);
        // StartLive enters a channel before calling this, and Release removes it first. With 0 and
        // 2 playing, a start of 3 therefore marks 0, 2 and 3, and a later stop of 2 marks 0 and 3.
        for (const auto& [played, entry] : m_channels)
            if (played >= 0 && played < kMappedChannels)
                request.channelMap[played] = 1;
        if (!start)
            request.channelMap[channel] = 0;
        request.form = CReqRealPlay::FORM_BINARY;
    } else {
        request.form = CReqRealPlay::FORM_TEXT;
        request.channel = channel;
        request.start = start ? 1 : 0;
        request.connectionId = ConnectionIdOf(channel);
        request.transactionId = ++m_transaction;
    }
    if (m_version < kTextRepliesVersion || !start) {
        std::shared_ptr<CZdzConnection> main;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            main = m_main;
        }
        return main && main->SendPdu(request) == 0;
    }
    std::vector<uint8_t> bytes;
    if (!Exchange(request, PDU_CMD_TEXT, int(PDU_CODE_REALPLAY_REPLY), kReplyWaitMs, &bytes))
        return false;
    CRepRealPlay reply;
    // A failing value to begin with, so a reply from which no result is decoded does not pass for
    // 0, which means OK.
    reply.result = -1;
    reply.Decode(bytes.data(), int(bytes.size()));
    return reply.result == 0 || reply.result == 1; // OK, OK_Restart
}

// Returns null when the login is not live, the channel is out of range or the device refuses. The
// first play of a channel opens its connection and asks for the stream; later ones just join the
// list.
std::shared_ptr<CZdzPlay> CZdzLogin::StartLive(int channel)
{
    if (!IsLive() || channel < 0 || channel >= m_channelCount)
        return nullptr;
    // Held to the end, over the network waits too. Otherwise two starts of one channel could both
    // miss the entry and each open a sub-connection.
    std::lock_guard<std::mutex> start(m_startLock);
    {
        // A second play of a channel shares its sub-connection and its frames.
        std::lock_guard<std::mutex> lock(m_lock);
        auto found = m_channels.find(channel);
        if (found != m_channels.end() && !found->second.plays.empty()) {
            auto play = std::make_shared<CZdzPlay>(CZdzSdk::NextHandle(), channel, weak_from_this());
            found->second.plays.push_back(play);
            return play;
        }
    }
    const bool onMain = m_channelCount > kMappedChannels && channel == 0;
    std::shared_ptr<CZdzConnection> sub;
    if (!onMain) {
        sub = OpenSub(channel, ConnectionIdOf(channel));
        if (!sub)
            return nullptr;
    }
    bool routed = false;
    {
        // Routed before the request, so the first frames find their channel.
        std::lock_guard<std::mutex> lock(m_lock);
        // Checked again under m_lock because the sub-login took time. End changes the state before
        // Shutdown empties the map under this lock, so an entry added while the login is live is
        // still found and closed there.
        if (IsLive()) {
            m_channels[channel] = ChannelEntry{sub, {}};
            routed = true;
        }
    }
    if (!routed) {
        if (sub)
            m_sdk->CloseConnection(sub);
        return nullptr;
    }
    if (!RequestPlay(channel, true)) {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // Shutdown may have emptied the map during the request, so the entry is removed only
            // if it is still the one made above.
            auto found = m_channels.find(channel);
            if (found != m_channels.end() && found->second.sub == sub && found->second.plays.empty())
                m_channels.erase(found);
        }
        if (sub)
            m_sdk->CloseConnection(sub);
        return nullptr;
    }
    auto play = std::make_shared<CZdzPlay>(CZdzSdk::NextHandle(), channel, weak_from_this());
    std::lock_guard<std::mutex> lock(m_lock);
    // If the entry is gone, Shutdown has taken its sub-connection along with it, and nothing is
    // left to close here.
    auto found = m_channels.find(channel);
    if (found == m_channels.end())
        return nullptr; // the login ended meanwhile
    found->second.plays.push_back(play);
    return play;
}

// Takes one play off its channel; the last one also stops the stream and closes the
// sub-connection. Returns false when the login is no longer live or the channel has no entry.
bool CZdzLogin::Release(const CZdzPlay& play)
{
    std::shared_ptr<CZdzConnection> sub;
    bool last = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!IsLive())
            return false;
        auto found = m_channels.find(play.Channel());
        if (found == m_channels.end())
            return false;
        auto& plays = found->second.plays;
        for (auto it = plays.begin(); it != plays.end(); ++it) {
            // Compared by address, as several plays can share one channel.
            if (it->get() == &play) {
                plays.erase(it);
                break;
            }
        }
        if (plays.empty()) {
            last = true;
            sub = std::move(found->second.sub);
            m_channels.erase(found);
        }
    }
    // Sent after the lock is released, since RequestPlay takes m_lock itself and would deadlock.
    // The entry is already erased, so the binary map no longer marks this channel.
    if (last)
        RequestPlay(play.Channel(), false);
    if (sub)
        m_sdk->CloseConnection(sub);
    return true;
}

// The size must match exactly. A shorter reply is padded with zeros, a longer one is cut, and
// `returned` gets the full size in both cases. When the exchange fails the buffer is left
// untouched.
bool CZdzLogin::QueryInfo(int type, char* buffer, int size, int* returned, int waitMs)
{
    if (type != ZDZ_QUERY_PROTOCOL || !buffer || size != ZDZ_QUERY_INFO_SIZE || !IsLive())
        return false;
    CReqSysInfo request;
    request.infoType = type;
    std::vector<uint8_t> bytes;
    if (!Exchange(request, PDU_CMD_SYSINFO_REPLY, type, waitMs, &bytes))
        return false;
    CRepSysInfo reply;
    reply.Decode(bytes.data(), int(bytes.size()));
    std::memset(buffer, 0, size_t(size));
    if (reply.body && reply.bodyLength > 0)
        std::memcpy(buffer, reply.body, size_t(std::min(reply.bodyLength, size)));
    if (returned)
        *returned = size;
    return true;
}

// A reply without names still gives true and leaves `names` as it was, so callers pass an empty
// vector and compare its size with what they need.
bool CZdzLogin::FetchNames(int waitMs, std::vector<std::string>* names)
{
    CReqChannelInfo request;
    request.type = 1;
    std::vector<uint8_t> bytes;
    if (!Exchange(request, PDU_CMD_CHANNEL_INFO_REPLY, 1, waitMs, &bytes))
        return false;
    CRepChannelInfo reply;
    reply.Decode(bytes.data(), int(bytes.size()));
    if (reply.channelNames)
        *names = SplitNames(std::string_view(reply.channelNames, size_t(reply.channelNamesLength)));
    return true;
}

bool CZdzLogin::GetConfig(uint32_t command, void* buffer, uint32_t size, uint32_t* returned, int waitMs)
{
    // A null buffer is accepted with size 0; the channel list then succeeds with no entries
    // written.
    if (!IsLive() || (size > 0 && !buffer))
        return false;
    auto* out = static_cast<uint8_t*>(buffer);
    if (command == ZDZ_CONFIG_DEVICE) {
        if (size != ZDZ_DEVICE_CONFIG_SIZE)
            return false;
        CReqSysInfo request;
        request.infoType = 1;
        std::vector<uint8_t> bytes;
        if (!Exchange(request, PDU_CMD_SYSINFO_REPLY, 1, waitMs, &bytes))
            return false;
        CRepSysInfo reply;
        reply.Decode(bytes.data(), int(bytes.size()));
        // The channel count is read from the third byte, so a shorter body is refused.
        if (!reply.body || reply.bodyLength < 3)
            return false;
        std::memset(out, 0, size);
        out[kConfigChannelCount] = reply.body[2];
    } else if (command == ZDZ_CONFIG_CHANNELS) {
        if (size % ZDZ_CHANNEL_ENTRY_SIZE != 0)
            return false;
        std::vector<std::string> names;
        const size_t entries = size / ZDZ_CHANNEL_ENTRY_SIZE;
        // Fewer names than entries fails the call instead of leaving blank entries. The caller's
        // buffer is cleared only after this test.
        if (!FetchNames(waitMs, &names) || names.size() < entries)
            return false;
        if (size > 0)
            std::memset(out, 0, size);
        for (size_t i = 0; i < entries; ++i) {
            uint8_t* entry = out + i * ZDZ_CHANNEL_ENTRY_SIZE;
            putU32(entry + EncodeText::kChannelOffset, uint32_t(i));
            EncodeText::CopyName(reinterpret_cast<char*>(entry + EncodeText::kNameOffset), EncodeText::kNameSize,
                                 names[i]);
        }
    } else {
        return false;
    }
    if (returned)
        *returned = size;
    return true;
}

bool CZdzLogin::GetConfigText(const char* name, int channel, char* buffer, uint32_t size, int* written, int waitMs)
{
    // Just one configuration name is known here. A channel number too high for the device is found
    // later, when it is compared with the names received.
    if (!IsLive() || !name || std::strcmp(name, EncodeText::kName) != 0 || channel < 0 || !buffer || size == 0)
        return false;
    std::vector<std::string> names;
    if (!FetchNames(waitMs, &names) || size_t(channel) >= names.size())
        return false;
    const int length = EncodeText::Format(buffer, size, channel, names[size_t(channel)]);
    if (length < 0)
        return false;
    if (written)
        *written = length;
    return true;
}

bool CZdzLogin::End(bool sendLogout)
{
    int state = m_state.load();
    while (state == STATE_OPENING || state == STATE_LIVE) {
        // A failed exchange puts the current state into `state` and the loop looks again, so a
        // spurious failure is retried and a login already ended or lost leaves with false. On
        // success `state` keeps the value from before, which tells whether a logout is due: a
        // login still opening gets none.
        if (m_state.compare_exchange_weak(state, STATE_ENDED)) {
            Shutdown(sendLogout && state == STATE_LIVE);
            return state == STATE_LIVE;
        }
    }
    return false;
}

// May run inside a connection's callback, so it closes nothing itself. Waiting requests are failed
// first, then the state is moved. Just one caller can move it from live to lost, so a loss is
// posted once even when several connections end together.
void CZdzLogin::Lose(const char* reason)
{
    for (auto& connection : Connections())
        connection->Reply().Fail(); // a lost login ends its waits at once
    int expected = STATE_LIVE;
    if (m_state.compare_exchange_strong(expected, STATE_LOST))
        m_sdk->PostLoss(shared_from_this(), reason);
    else if (expected == STATE_OPENING)
        m_state.compare_exchange_strong(expected, STATE_LOST); // the login fails, unreported
}

// Gives shared pointers to the connections of this moment, so that callers can use them without
// holding m_lock.
std::vector<std::shared_ptr<CZdzConnection>> CZdzLogin::Connections()
{
    std::vector<std::shared_ptr<CZdzConnection>> all;
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_main)
        all.push_back(m_main);
    for (auto& [channel, entry] : m_channels)
        if (entry.sub)
            all.push_back(entry.sub);
    return all;
}

// Everything is moved out under the lock and handled after it, so a second call finds no
// connection or play left to close. Plays are stopped first, then the sub-connections are closed,
// and the main one comes last because the logout still needs it.
void CZdzLogin::Shutdown(bool sendLogout)
{
    std::shared_ptr<CZdzConnection> main;
    std::vector<std::shared_ptr<CZdzConnection>> subs;
    std::vector<std::shared_ptr<CZdzPlay>> plays;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        main = std::move(m_main);
        for (auto& [channel, entry] : m_channels) {
            if (entry.sub)
                subs.push_back(std::move(entry.sub));
            plays.insert(plays.end(), entry.plays.begin(), entry.plays.end());
        }
        m_channels.clear();
    }
    for (auto& play : plays) {
        m_sdk->RemovePlay(play->Handle());
        play->Stop();
    }
    for (auto& sub : subs) {
        // Wakes a thread still waiting for a reply, which would otherwise sit out its full time on
        // a closed connection.
        sub->Reply().Fail();
        m_sdk->CloseConnection(sub);
    }
    if (main) {
        main->Reply().Fail();
        if (sendLogout) {
            CReqLogout logout;
            // Inside a callback the wait is left out, as it would hold up the very thread that is
            // calling back.
            if (main->SendPdu(logout) == 0 && CZdzConnection::Current() == nullptr) {
                // Closing drops what is queued: give the logout its moment on the wire.
                auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLogoutFlushMs);
                while (main->GetSendQueueLength() > 0 && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        m_sdk->CloseConnection(main);
    }
    m_sdk->RemoveLogin(m_handle, this);
}

// Works on a copy of the list, because a connection found silent calls Lose, which takes m_lock
// again.
void CZdzLogin::Tick()
{
    for (auto& connection : Connections())
        connection->Tick();
}

// Hands one joined block to the plays of its channel; a block for a channel without an entry is
// dropped. The bytes belong to the connection's joiner and are cleared after this call, so they
// must be used or copied before it returns.
void CZdzLogin::OnMedia(int channel, const uint8_t* block, size_t length)
{
    std::vector<std::shared_ptr<CZdzPlay>> plays;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto found = m_channels.find(channel);
        if (found == m_channels.end())
            return;
        // Copied so that Deliver runs without m_lock: a receiver that starts or releases a play
        // from there would otherwise deadlock. The copies also keep a play alive if it is released
        // meanwhile.
        plays = found->second.plays;
    }
    for (auto& play : plays)
        play->Deliver(block, length);
}
