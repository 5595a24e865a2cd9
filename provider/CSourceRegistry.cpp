/*
 * Keeps the registered sources and the SDK logins they share, and starts, stops or logs out
 * sources in walks over the list. One recursive mutex guards both and is held for a whole walk.
 * The disconnect path notes its call in callbacksRunning_, releases the lock while the callback
 * runs, then retakes it to remove the note and the lost login. RegisterUserDisConnect reads those
 * notes to wait for calls of the callback it replaces.
 */
#include "provider/CSourceRegistry.h"

#include "provider/CStreamEngineBase.h"
#include "provider/CStreamSource.h"
#include "tools/DebugOutput.h"

#include <algorithm>

using Lock = std::lock_guard<std::recursive_mutex>;

CSourceRegistry& GetSourceRegistry()
{
    static CSourceRegistry* registry = new CSourceRegistry();
    return *registry;
}

void CSourceRegistry::Insert(CStreamSource* source)
{
    Lock lock(mutex_);
    sources_.push_front(source);
}

bool CSourceRegistry::Unregister(CStreamSource* source)
{
    Lock lock(mutex_);
    for (auto it = sources_.begin(); it != sources_.end(); ++it) {
        // An entry without an engine is passed over, so a listed source with nothing to stop gives
        // false. Only one entry goes: a source inserted twice stays listed once.
        if (*it != source || !source->engine_)
            continue;
        source->engine_->Stop();
        sources_.erase(it);
        return true;
    }
    return false;
}

void CSourceRegistry::Forget(CStreamSource* source)
{
    Lock lock(mutex_);
    sources_.remove(source);
}

void CSourceRegistry::StartEngines()
{
    Lock lock(mutex_);
    for (CStreamSource* source : sources_)
        if (source->engine_)
            source->engine_->Start(source);
}

void CSourceRegistry::StopEngines()
{
    Lock lock(mutex_);
    for (CStreamSource* source : sources_)
        if (source->engine_)
            source->engine_->Stop();
}

void CSourceRegistry::Clear()
{
    Lock lock(mutex_);
    // Every engine is told to stop before the first LoginOut takes a descriptor or an SDK login
    // away.
    StopEngines();
    // The front is read afresh each round, because LoginOut may itself change the list and leave
    // an iterator dangling.
    while (!sources_.empty()) {
        CStreamSource* source = sources_.front();
        source->LoginOut();
        // A LoginOut that unregistered its source has already taken it off the list.
        if (!sources_.empty() && sources_.front() == source)
            sources_.pop_front();
    }
    logins_.clear();
}

bool CSourceRegistry::Contains(const CStreamSource* source) const
{
    Lock lock(mutex_);
    return std::find(sources_.begin(), sources_.end(), source) != sources_.end();
}

std::vector<CStreamSource*> CSourceRegistry::Sources() const
{
    Lock lock(mutex_);
    return {sources_.begin(), sources_.end()};
}

long CSourceRegistry::FindLogin(const std::string& address, uint16_t port) const
{
    Lock lock(mutex_);
    auto it = logins_.find(LoginKey{address, port});
    // 0 means no login, so a live source that gets it logs in to the device itself.
    return it == logins_.end() ? 0 : it->second;
}

void CSourceRegistry::SetLogin(const std::string& address, uint16_t port, long handle)
{
    Lock lock(mutex_);
    logins_[LoginKey{address, port}] = handle;
}

void CSourceRegistry::EraseLogin(const std::string& address, uint16_t port)
{
    Lock lock(mutex_);
    logins_.erase(LoginKey{address, port});
}

bool CSourceRegistry::TakeLogin(const std::string& address, uint16_t port)
{
    Lock lock(mutex_);
    // Finding and erasing are one step under the lock: of two sources leaving one device at once,
    // only one gets true and ends the SDK login.
    return logins_.erase(LoginKey{address, port}) != 0;
}

size_t CSourceRegistry::LoginCount() const
{
    Lock lock(mutex_);
    return logins_.size();
}

UserDisConnectCallback CSourceRegistry::RegisterUserDisConnect(UserDisConnectCallback callback)
{
    std::unique_lock<std::recursive_mutex> lock(mutex_);
    const UserDisConnectCallback old = callback_;
    callback_ = callback;
    // Shutdown removes the callback and then frees what it uses: a call of the old one on
    // another thread must be over first. A call on this thread is our caller.
    const auto self = std::this_thread::get_id();
    // The wait releases mutex_ so that the running call can retake it and remove its note. It
    // gives up one level only, so the caller must not already hold mutex_. If thread 1 is inside
    // callback A, thread 2 replacing A waits for it, while thread 1 replacing A from within does
    // not wait for itself.
    callbackEnded_.wait(lock, [&] {
        return std::none_of(callbacksRunning_.begin(), callbacksRunning_.end(),
                            [&](const auto& call) { return call.second == old && call.first != self; });
    });
    return callback;
}

void CSourceRegistry::OnSdkDisConnect(long handle, const char* address, int port)
{
    if (address == nullptr)
        return;
    const auto self = std::this_thread::get_id();
    UserDisConnectCallback callback;
    {
        Lock lock(mutex_);
        callback = callback_;
        if (callback == nullptr)
            return;
        // A login no source holds (the console's own, or one a newer login replaced) is
        // none of the application's business: its healthy sources would be unregistered.
        auto entry = logins_.find(LoginKey{address, uint16_t(port)});
        // If handle 5 was replaced by 8, a late report for 5 ends here and one for 8 goes on.
        if (entry == logins_.end() || entry->second != handle)
            return;
        // Noted under the same lock that read callback_, so a replacement cannot come in between
        // and miss this call.
        callbacksRunning_.emplace_back(self, callback);
    }
    // The note must be removed even after a throw, or a later replacement of this callback would
    // wait for ever.
    try {
        callback(address, port);
    } catch (...) {
        DebugOutput("disconnect callback threw; the exception stops here\n");
    }
    Lock lock(mutex_);
    auto call = std::find(callbacksRunning_.begin(), callbacksRunning_.end(), std::make_pair(self, callback));
    callbacksRunning_.erase(call);
    // Wakes all waiters, since each may be waiting for a different callback.
    callbackEnded_.notify_all();
    // A new login of the device made while the callback ran keeps its entry.
    auto entry = logins_.find(LoginKey{address, uint16_t(port)});
    if (entry != logins_.end() && entry->second == handle)
        logins_.erase(entry);
}

void OnSdkDisConnect(long handle, const char* address, int port, long)
{
    // No exception may unwind into the SDK thread that calls this hook.
    try {
        GetSourceRegistry().OnSdkDisConnect(handle, address, port);
    } catch (...) {
        DebugOutput("disconnect hook failed\n");
    }
}
