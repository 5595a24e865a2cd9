// One simulated device: its life (Init joins the shared engine, the reaper and the tick;
// Start builds the channels and modules and listens; Stop and Uninit undo it), the account
// its logins are checked against, and the alarms raised on its channels.
#include "device/CDevice.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "device/modules/CAlarmMdl.h"
#include "device/media/CChannel.h"
#include "device/routing/CCmdDealMdl.h"
#include "device/modules/CConfigMdl.h"
#include "device/connections/CDataCenter.h"
#include "device/discovery/CDeviceRegistry.h"
#include "device/modules/CLoginMdl.h"
#include "device/modules/CPlayBackMdl.h"
#include "device/modules/CRealPlayMdl.h"
#include "device/modules/CSearchMdl.h"
#include "device/modules/CSvrNetMdl.h"
#include "device/modules/CSysInfoMdl.h"
#include "device/modules/CUserAccountMdl.h"
#include "net/TPEngine.h"
#include "tools/CReaperService.h"
#include "tools/OSTimer.h"
#include "tools/DebugOutput.h"

namespace {

constexpr int kTickMs = 5000;
constexpr int kAccountFieldSize = 16;

// The field as the login carries it: up to its first NUL, at most 16 bytes, zero padded.
// Branch-free in the contents, so comparing takes the same time whatever they hold.
void NormaliseField(const char* in, size_t available, uint8_t out[kAccountFieldSize])
{
    uint8_t ended = 0;
    for (size_t i = 0; i < kAccountFieldSize; ++i) {
        uint8_t c = i < available ? uint8_t(in[i]) : 0;
        ended |= uint8_t(c == 0);
        out[i] = uint8_t(c & uint8_t(-int(!ended)));
    }
}

uint8_t Differs(const uint8_t* a, const uint8_t* b)
{
    uint8_t d = 0;
    for (int i = 0; i < kAccountFieldSize; ++i)
        d |= uint8_t(a[i] ^ b[i]);
    return d;
}

} // namespace

CDevice::CDevice(int channelCount) : m_timerService(&OSTimerDefaultService()), m_channelCount(channelCount) {}

CDevice::~CDevice()
{
    // Normally Stop has emptied all of this; a device deleted without it is torn down in
    // Stop's order rather than in member order.
    DeleteChannels();
    DeleteModules();
}

TPEngine* CDevice::AcquireEngine()
{
    return TPEngineAcquireShared();
}

int CDevice::JoinService(Service service)
{
    switch (service) {
    case Service::kReaper:
        m_reaperId.store(CReaperService::Instance().Register(&CDevice::DrainProc, this), std::memory_order_release);
        return m_reaperId.load() != 0 ? 0 : -1;
    case Service::kTimer:
        m_timerId = m_timerService->Start(kTickMs, &CDevice::TickProc, this);
        if (m_timerId == 0) {
            errno = EAGAIN;
            return -1;
        }
        return 0;
    }
    return -1;
}

int CDevice::Init()
{
    if (OSAtomicIncrement(&m_startCounter) > 1)
        return -1;
    m_lastSystemError = 0;
    errno = 0;
    m_engine = AcquireEngine();
    if (!m_engine) {
        // Thread creation reports its error as a result, not in errno.
        m_lastSystemError = errno ? errno : EAGAIN;
        errno = m_lastSystemError;
        return 5;
    }
    errno = 0;
    if (JoinService(Service::kReaper) != 0 || JoinService(Service::kTimer) != 0) {
        int error = errno ? errno : EAGAIN;
        Uninit();
        m_lastSystemError = error;
        errno = error;
        return 2;
    }
    return 0;
}

int CDevice::Uninit()
{
    if (OSAtomicDecrement(&m_startCounter) > 0)
        return 0;
    // The tick first (Kill waits for one in flight): a time-out it detects queues
    // connections for the reaper.
    if (uint32_t id = std::exchange(m_timerId, 0))
        m_timerService->Kill(id);
    // Waits for a drain in flight and drains what is still queued.
    if (uint64_t id = m_reaperId.exchange(0))
        CReaperService::Instance().Unregister(id);
    if (!m_engine)
        return 0;
    // The last device's release ends the shared workers.
    return TPEngineReleaseShared(std::exchange(m_engine, nullptr));
}

void CDevice::TickProc(uint32_t, void* self)
{
    static_cast<CDevice*>(self)->RunTimerTick();
}

void CDevice::SetTimerService(COSTimerService* service)
{
    m_timerService = service ? service : &OSTimerDefaultService();
}

void CDevice::DrainProc(void* self)
{
    auto* device = static_cast<CDevice*>(self);
    std::lock_guard<std::mutex> guard(device->m_threadGuard);
    if (device->m_dataCenter)
        device->m_dataCenter->DrainDeleteQueue();
}

void CDevice::RunTimerTick()
{
    std::lock_guard<std::mutex> guard(m_threadGuard);
    if (m_dataCenter)
        m_dataCenter->OnTimer();
}

void CDevice::SignalReap()
{
    CReaperService::Instance().Signal(m_reaperId.load(std::memory_order_acquire));
}

int CDevice::Start(int port, const char16_t* ip)
{
    if (!ip || m_dataCenter)
        return 0;
    // A dotted IPv4 text: at most 15 characters, all of them ASCII.
    std::string narrow;
    for (size_t i = 0; ip[i]; ++i) {
        if (i >= 15 || ip[i] > 0x7F)
            return 0;
        narrow.push_back(char(ip[i]));
    }
    std::memset(m_ip, 0, sizeof m_ip);
    std::copy(narrow.begin(), narrow.end(), m_ip);
    m_port = port;

    for (int i = 0; i < m_channelCount; ++i) {
        CChannel* channel = new (std::nothrow) CChannel(this, i);
        if (!channel) {
            DeleteChannels();
            return 0;
        }
        Channels.push_back(channel);
    }

    {
        std::lock_guard<std::mutex> guard(m_threadGuard);
        bool made = (m_dataCenter.reset(new (std::nothrow) CDataCenter(this, m_channelCount)), m_dataCenter) &&
                    (m_login.reset(new (std::nothrow) CLoginMdl(this)), m_login) &&
                    (m_search.reset(new (std::nothrow) CSearchMdl(this)), m_search) &&
                    (m_playBack.reset(new (std::nothrow) CPlayBackMdl(this)), m_playBack) &&
                    (m_realPlay.reset(new (std::nothrow) CRealPlayMdl(this)), m_realPlay) &&
                    (m_config.reset(new (std::nothrow) CConfigMdl(this)), m_config) &&
                    (m_cmdDeal.reset(new (std::nothrow) CCmdDealMdl(this)), m_cmdDeal) &&
                    (m_svrNet.reset(new (std::nothrow) CSvrNetMdl(this)), m_svrNet) &&
                    (m_alarm.reset(new (std::nothrow) CAlarmMdl(this, this)), m_alarm) &&
                    (m_sysInfo.reset(new (std::nothrow) CSysInfoMdl(this)), m_sysInfo) &&
                    (m_userAccount.reset(new (std::nothrow) CUserAccountMdl(this)), m_userAccount);
        if (!made) {
            DeleteChannels();
            return 0; // the modules made so far stay until Stop
        }
    }

    if (m_userName.empty())
        DebugOutputF("device %s:%d has no account: every login is accepted\n", narrow.c_str(), port);

    if (m_svrNet->Listen(port, m_engine, narrow.c_str(), port) != 0) {
        m_svrNet->Close();
        std::lock_guard<std::mutex> guard(m_threadGuard);
        std::lock_guard<std::mutex> alarm(m_alarmLock);
        DeleteModules();
        return 0; // the channels stay until Stop
    }

    // Ensures the discovery responder, then enters the device.
    CDeviceRegistry::Instance().Enter(this, port, narrow.c_str());
    m_registered = true;
    return 1;
}

int CDevice::Stop()
{
    if (m_registered) {
        // Only the entry this device made: a start that failed (say on a port another
        // device holds) must not take that device out.
        CDeviceRegistry::Instance().Leave(this, m_port, IpText().c_str());
        m_registered = false;
    }
    // Every connection is closed before the thread guard is taken, so Stop never waits
    // for a worker while holding it.
    if (m_svrNet)
        m_svrNet->Close();
    {
        std::lock_guard<std::mutex> guard(m_threadGuard);
        // Under the guard: the reaper walks the channels to drop departed clients.
        DeleteChannels();
        std::lock_guard<std::mutex> alarm(m_alarmLock);
        DeleteModules();
        m_alarmStates.clear();
    }
    return 1;
}

void CDevice::DeleteChannels()
{
    for (CChannel* channel : Channels) {
        channel->ClearSubscribers();
        delete channel;
    }
    Channels.clear();
}

void CDevice::DeleteModules()
{
    m_cmdDeal.reset();
    m_realPlay.reset();
    m_playBack.reset();
    m_config.reset();
    m_svrNet.reset(); // closes once more and finds nothing left
    m_search.reset();
    m_login.reset();
    m_dataCenter.reset();
    m_alarm.reset();
    m_sysInfo.reset();
    m_userAccount.reset();
}

CChannel* CDevice::GetChannel(int index) const
{
    if (index < 0 || size_t(index) >= Channels.size())
        return nullptr;
    return Channels[size_t(index)];
}

int CDevice::RaiseAlarm(int alarmType, const int* channels, int count)
{
    std::lock_guard<std::mutex> alarm(m_alarmLock);
    if (!m_alarm)
        return 0;
    auto flags = m_alarmChannelFlags.find(alarmType);
    if (flags == m_alarmChannelFlags.end())
        return 0;
    std::vector<int> raised;
    for (int i = 0; channels && i < count; ++i) {
        const int c = channels[i];
        if (c >= 0 && size_t(c) < flags->second.size() && flags->second[size_t(c)] == 1)
            raised.push_back(c);
    }
    auto [state, first] = m_alarmStates.try_emplace(alarmType, uint8_t(1));
    if (!first)
        state->second = state->second ? 0 : 1;
    if (!state->second)
        raised.clear();
    return m_alarm->Notify(alarmType, raised) >= 0 ? 1 : 0;
}

void CDevice::OnSubscribeAlarm(int alarmType, int operation, const std::vector<int>& channels)
{
    // Called by the alarm module under the alarm lock.
    const int value = (operation == 2 || operation == 5) ? 1 : 0;
    auto flags = m_alarmChannelFlags.try_emplace(alarmType, size_t(std::max(m_channelCount, 0)), 0).first;
    for (int c : channels)
        if (c >= 0 && c < m_channelCount)
            flags->second[size_t(c)] = value;
}

void CDevice::ForgetAlarmSubscriber(uint32_t connectionKey, int subId)
{
    std::lock_guard<std::mutex> alarm(m_alarmLock);
    if (m_alarm)
        m_alarm->RemoveSubscriber(connectionKey, subId);
}

void CDevice::SetAccount(const std::string& userName, const std::string& password)
{
    m_userName = userName;
    m_password = password;
}

int CDevice::CheckAccount(const char* userName16, const char* password16) const
{
    if (m_userName.empty())
        return 0;
    uint8_t wantUser[kAccountFieldSize], wantPassword[kAccountFieldSize];
    uint8_t gotUser[kAccountFieldSize], gotPassword[kAccountFieldSize];
    NormaliseField(m_userName.data(), m_userName.size(), wantUser);
    NormaliseField(m_password.data(), m_password.size(), wantPassword);
    NormaliseField(userName16, kAccountFieldSize, gotUser);
    NormaliseField(password16, kAccountFieldSize, gotPassword);
    uint8_t userDiffers = Differs(wantUser, gotUser);
    uint8_t passwordDiffers = Differs(wantPassword, gotPassword);
    if (userDiffers)
        return CLoginMdl::kRefusedUnknownUser;
    return passwordDiffers ? CLoginMdl::kRefusedWrongPassword : 0;
}

std::string CDevice::IpText() const
{
    std::string out;
    for (size_t i = 0; i < 15 && m_ip[i]; ++i)
        out.push_back(char(m_ip[i]));
    return out;
}
