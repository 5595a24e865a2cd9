#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/connections/CConnectionKeySource.h"
#include "device/DeviceConfigBlock.h"
#include "device/ISubscribeAlarmListener.h"
#include "tools/OSTools.h"

class CAlarmMdl;
class CChannel;
class CCmdDealMdl;
class CConfigMdl;
class CDataCenter;
class CLoginMdl;
class CPlayBackMdl;
class CRealPlayMdl;
class CSearchMdl;
class CSvrNetMdl;
class CSysInfoMdl;
class CUserAccountMdl;
class COSTimerService;
class TPEngine;

// One simulated device. The owner's sequence: construct, fill ConfigBlock (and the
// account), Init, Start; later Stop, Uninit, delete. Stop and Uninit also follow a failed
// Init or Start and tolerate whatever was never created.
//
// What a device costs: no thread of its own. Its sockets are served by the process's one
// shared engine (TPEngineAcquireShared: processors + 1 workers for all devices together),
// its 5-second tick runs on the one timer service (every device's tick on one wake-up) and
// its closed connections are freed by the one reaper service; each of these exists from
// the first device's Init to the last one's Uninit. A started idle device holds one
// descriptor, its listening socket, and about 190 KiB; each client connection adds one
// descriptor and its 100 KiB receive buffer.
//
// Lock order: docs/architecture.md (Locks).
class CDevice : public ISubscribeAlarmListener {
public:
    // The process-wide services a device joins in Init: the reaper that frees its closed
    // connections, and the 5-second tick.
    enum class Service { kReaper, kTimer };

    explicit CDevice(int channelCount);
    ~CDevice() override;
    CDevice(const CDevice&) = delete;
    CDevice& operator=(const CDevice&) = delete;

    // 0 ready; -1 already initialised (each Init still needs its Uninit); 5 the shared
    // socket engine was not created; 2 an event or a thread was not created.
    int Init();
    // 1 started, 0 failed. ip: dotted IPv4 text, at most 15 characters.
    int Start(int port, const char16_t* ip);
    // 1. Closes every connection, then frees channels and modules.
    int Stop();
    // 0, or the shared engine's destruction result when this call tore the device down
    // and the device was the engine's last user.
    int Uninit();

    CChannel* GetChannel(int index) const;
    // Raises or clears an alarm type on the channels some client subscribed to.
    int RaiseAlarm(int alarmType, const int* channels, int count);
    void OnSubscribeAlarm(int alarmType, int operation, const std::vector<int>& channels) override;

    // The account of the device's record; set before Start. An empty user name lets
    // every login in.
    void SetAccount(const std::string& userName, const std::string& password);
    // 0 accepted, 1 wrong password, 2 unknown user. Constant time in the field contents.
    int CheckAccount(const char* userName16, const char* password16) const;

    // The errno of the system call behind the last failed Init (EAGAIN, ENOMEM, EMFILE,
    // ENFILE mean a system limit), 0 after a successful one.
    int LastSystemError() const { return m_lastSystemError; }

    // Runs one 5-second tick now, as the timer service does (time-outs, heartbeats).
    void RunTimerTick();
    // The timer service that ticks this device, set before Init: the process's one
    // (tools/OSTimer.h) unless a test gives a stepped one; null restores the default.
    void SetTimerService(COSTimerService* service);

    // A closed connection on its way out: its alarm subscription goes with it. Takes the
    // alarm lock, so never called with it held.
    void ForgetAlarmSubscriber(uint32_t connectionKey, int subId);

    uint32_t NextConnectionKey() { return m_keys.Next(); }
    void SignalReap();

    int ChannelCount() const { return m_channelCount; }
    int Port() const { return m_port; }
    std::string IpText() const;

    CCmdDealMdl* CmdDeal() const { return m_cmdDeal.get(); }
    CSvrNetMdl* SvrNet() const { return m_svrNet.get(); }
    CDataCenter* DataCenter() const { return m_dataCenter.get(); }
    CRealPlayMdl* RealPlay() const { return m_realPlay.get(); }
    CPlayBackMdl* PlayBack() const { return m_playBack.get(); }
    CConfigMdl* Config() const { return m_config.get(); }
    CLoginMdl* Login() const { return m_login.get(); }
    CSearchMdl* Search() const { return m_search.get(); }
    CAlarmMdl* Alarm() const { return m_alarm.get(); }
    CSysInfoMdl* SysInfo() const { return m_sysInfo.get(); }
    CUserAccountMdl* UserAccount() const { return m_userAccount.get(); }
    std::mutex& AlarmLock() { return m_alarmLock; }

    DeviceConfigBlock ConfigBlock;
    std::vector<CChannel*> Channels;

protected:
    // A reference on the process's shared socket engine; a seam for tests of a failing Init.
    virtual TPEngine* AcquireEngine();
    // Joins one of the process's services; 0, or -1 with errno set. A seam for tests of a
    // failing Init.
    virtual int JoinService(Service service);

private:
    static void TickProc(uint32_t timerId, void* self);
    static void DrainProc(void* self);
    void DeleteModules();
    void DeleteChannels();

    TPEngine* m_engine = nullptr;
    int32_t m_startCounter = 0;
    COSTimerService* m_timerService;
    uint32_t m_timerId = 0; // the 5-second tick; 0 when not running
    // The device's client id with the reaper service; 0 when not registered.
    std::atomic<uint64_t> m_reaperId{0};
    const int m_channelCount;
    int m_port = 0;
    char16_t m_ip[16] = {};

    std::unique_ptr<CCmdDealMdl> m_cmdDeal;
    std::unique_ptr<CSvrNetMdl> m_svrNet;
    std::unique_ptr<CDataCenter> m_dataCenter;
    std::unique_ptr<CRealPlayMdl> m_realPlay;
    std::unique_ptr<CPlayBackMdl> m_playBack;
    std::unique_ptr<CConfigMdl> m_config;
    std::unique_ptr<CLoginMdl> m_login;
    std::unique_ptr<CSearchMdl> m_search;
    std::unique_ptr<CAlarmMdl> m_alarm;
    std::unique_ptr<CSysInfoMdl> m_sysInfo;
    std::unique_ptr<CUserAccountMdl> m_userAccount;

    // Alarm state: per type the channel flags (kept across Stop) and the on/off state.
    std::map<int, std::vector<int>> m_alarmChannelFlags;
    std::map<int, uint8_t> m_alarmStates;
    std::mutex m_alarmLock;

    // Held by the timer service around this device's tick, the reaper service around its
    // drain, and by Stop while it deletes the modules.
    std::mutex m_threadGuard;

    std::string m_userName;
    std::string m_password;
    bool m_registered = false;
    int m_lastSystemError = 0;
    CConnectionKeySource m_keys;
};
