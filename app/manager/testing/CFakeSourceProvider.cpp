/*
 * An in-memory source provider whose sources open nothing and which records what its caller does
 * with them. Build enters a source in m_built and m_live, registration adds it to m_registered,
 * and attaching adds an entry to m_ledger; freeing the source removes it from everything except
 * m_built. The recorded state is guarded by m_lock, and the getters hand out copies, so a result
 * can be read while other threads go on. Misuse, such as attaching to a freed source, becomes a
 * text in m_errors instead of a crash.
 */
#include "app/manager/testing/CFakeSourceProvider.h"

#include <algorithm>
#include <chrono>

namespace {

class FakeLogin : public LoginInfor {};

class FakeSource : public CStreamSource {
public:
    explicit FakeSource(CFakeSourceProvider* provider) : provider_(provider) {}
    // Calls back into the provider, so the provider must outlive its sources, and none may be
    // freed by a thread that holds m_lock.
    ~FakeSource() override { provider_->OnSourceFreed(this); }
    long Login(LoginInfor*) override { return 1; }
    bool LoginOut() override { return true; }

private:
    CFakeSourceProvider* provider_;
};

} // namespace

CFakeSourceProvider::~CFakeSourceProvider() = default;

void CFakeSourceProvider::RefuseLogin(const std::string& deviceIpOrFilePath)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Matched against the address of a device source or the path of a file source. The port plays
    // no part, so one entry refuses an address on every port.
    m_refused.insert(deviceIpOrFilePath);
}

void CFakeSourceProvider::HoldRegistrations(bool hold)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_hold = hold;
    // Wakes waiters even when hold is true; they test m_hold again and go back to sleep.
    m_released.notify_all();
}

std::vector<CFakeSourceProvider::Attachment> CFakeSourceProvider::Ledger() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_ledger;
}

std::vector<CFakeSourceProvider::Built> CFakeSourceProvider::BuiltSources() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_built;
}

std::set<CStreamSource*> CFakeSourceProvider::Registered() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_registered;
}

int CFakeSourceProvider::RegisterCalls() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_registerCalls;
}

int CFakeSourceProvider::ClearCalls() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_clearCalls;
}

int CFakeSourceProvider::LiveSources() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return int(m_live.size());
}

std::vector<std::string> CFakeSourceProvider::Errors() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_errors;
}

CFakeSourceProvider::DisconnectCallback CFakeSourceProvider::Callback() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_callback;
}

std::vector<std::string> CFakeSourceProvider::Calls() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_calls;
}

void CFakeSourceProvider::ForgetCalls()
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Clears the call log alone; errors, counters and the ledger keep their contents.
    m_calls.clear();
}

void CFakeSourceProvider::ReportDisconnect(const char* deviceIp, int devicePort)
{
    // Held throughout the callback so that RegisterUserDisConnect can wait for it to end. m_lock
    // is free again once Callback returns, so the callback may use the provider, but it must not
    // change the registration, which would lock this mutex twice.
    std::lock_guard<std::mutex> running(m_callbackLock);
    DisconnectCallback callback = Callback();
    if (callback)
        callback(deviceIp, devicePort);
}

void CFakeSourceProvider::RegisterUserDisConnect(DisconnectCallback callback)
{
    // Taken before m_lock, the same order as in ReportDisconnect.
    std::lock_guard<std::mutex> running(m_callbackLock);
    std::lock_guard<std::mutex> lock(m_lock);
    m_callback = callback;
    if (!callback)
        m_calls.push_back("unregister callback");
}

std::unique_ptr<RegisteredSource> CFakeSourceProvider::Build(const Built& built)
{
    // Made before the lock is taken, so that if recording it throws, m_lock is released before the
    // source's destructor needs it.
    auto made = std::make_unique<RegisteredSource>(std::make_unique<FakeLogin>(), std::make_unique<FakeSource>(this));
    std::lock_guard<std::mutex> lock(m_lock);
    m_built.push_back(built);
    m_built.back().source = made->source.get();
    m_live.insert(made->source.get());
    return made;
}

std::unique_ptr<RegisteredSource> CFakeSourceProvider::BuildDeviceSource(const std::string& deviceIp,
                                                                         uint16_t devicePort,
                                                                         const std::string& userName,
                                                                         const std::string& password, int channelID)
{
    Built b;
    b.device = true;
    b.deviceIp = deviceIp;
    b.devicePort = devicePort;
    b.userName = userName;
    b.password = password;
    b.channelID = channelID;
    return Build(b);
}

std::unique_ptr<RegisteredSource> CFakeSourceProvider::BuildFileSource(const std::string& filePath,
                                                                       bool loadIntoMemory)
{
    Built b;
    b.filePath = filePath;
    b.loadIntoMemory = loadIntoMemory;
    return Build(b);
}

// The caller must already hold m_lock. The pointer is only looked up, never dereferenced, so a
// freed one can be passed.
bool CFakeSourceProvider::Alive(CStreamSource* source, const char* call)
{
    if (m_live.count(source))
        return true;
    m_errors.push_back(std::string(call) + " on a freed source");
    return false;
}

bool CFakeSourceProvider::RegisterDeviceSource(RegisteredSource& source)
{
    std::unique_lock<std::mutex> lock(m_lock);
    // Counted before the wait, so a test can see that a held registration has arrived.
    ++m_registerCalls;
    // Waiting releases m_lock, which lets HoldRegistrations get in. After ten seconds the call
    // proceeds even if still held.
    m_released.wait_for(lock, std::chrono::seconds(10), [this] { return !m_hold; });
    if (!Alive(source.source.get(), "RegisterDeviceSource"))
        return false;
    auto built = std::find_if(m_built.begin(), m_built.end(),
                              [&](const Built& b) { return b.source == source.source.get(); });
    if (built == m_built.end())
        return false;
    if (m_refused.count(built->device ? built->deviceIp : built->filePath))
        return false;
    m_registered.insert(source.source.get());
    return true;
}

bool CFakeSourceProvider::UnRegisterDeviceSource(CStreamSource* source)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_calls.push_back("unregister source");
    // True only if the source was registered, so a second call for it returns false.
    return m_registered.erase(source) > 0;
}

void CFakeSourceProvider::AddStreamReceive(CStreamSource* source, IDataReceiver* receiver, int reTimeKey)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (!receiver || !Alive(source, "AddStreamReceive"))
        return;
    // Attaching the same combination twice makes two entries, and each needs its own detach.
    m_ledger.push_back(Attachment{source, receiver, reTimeKey});
}

void CFakeSourceProvider::RemoveStreamReceive(CStreamSource* source, IDataReceiver* receiver, int reTimeKey)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (!receiver || !Alive(source, "RemoveStreamReceive"))
        return;
    // Logged before the search, so a detach that finds no entry still shows in the call log.
    m_calls.push_back("detach");
    auto it = std::find(m_ledger.begin(), m_ledger.end(), Attachment{source, receiver, reTimeKey});
    if (it == m_ledger.end()) {
        m_errors.push_back("RemoveStreamReceive of an attachment that is not there");
        return;
    }
    m_ledger.erase(it);
}

void CFakeSourceProvider::ClearSource()
{
    std::lock_guard<std::mutex> lock(m_lock);
    ++m_clearCalls;
    m_calls.push_back("clear");
    // Leaves m_live and m_ledger alone: the sources still exist and can be detached until their
    // owner frees them.
    m_registered.clear();
}

void CFakeSourceProvider::OnSourceFreed(CStreamSource* source)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_live.erase(source);
    m_registered.erase(source);
    // Attachments left on the source vanish without an error here; detaching one later is reported
    // as a call on a freed source.
    std::erase_if(m_ledger, [source](const Attachment& a) { return a.source == source; });
}
