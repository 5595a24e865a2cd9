/*
 * Hands each frame to the receiver groups in senders_ and takes the engine down when the source
 * goes. Attach, detach and delivery share one exclusive lock, so no group changes while a frame
 * passes through.
 */
#include "provider/CStreamSource.h"

#include "provider/CReTimeAVStreamFilter.h"
#include "provider/CSourceRegistry.h"
#include "provider/CStreamEngineBase.h"
#include "provider/IAVStreamFilter.h"

CStreamSource::CStreamSource() = default;

CStreamSource::~CStreamSource()
{
    // After a derived destructor has released the engine, this only repeats the Forget.
    ReleaseEngine();
    QVTools::CReadWriteMutexLock guard(&lock_, true, true, false);
    senders_.clear();
}

bool CStreamSource::AddStreamReceiver(IDataReceiver* receiver, int reTimeKey)
{
    QVTools::CReadWriteMutexLock guard(&lock_, true, true, false);
    auto& sender = senders_[reTimeKey];
    if (!sender) {
        // The filter is chosen when a key is first used. Attaching with keys 0, 5, 5 and 7 makes
        // three groups, two of them re-timing.
        if (reTimeKey == 0)
            sender = std::make_unique<IAVStreamFilter>();
        else
            sender = std::make_unique<CReTimeAVStreamFilter>();
    }
    sender->AddReceiver(receiver);
    return true;
}

bool CStreamSource::RemoveStreamReceiver(IDataReceiver* receiver, int reTimeKey)
{
    QVTools::CReadWriteMutexLock guard(&lock_, true, true, false);
    auto it = senders_.find(reTimeKey);
    if (it == senders_.end())
        return false;
    // An emptied group stays: it is made again on the next attach anyway.
    it->second->RemoveReceiver(receiver);
    return true;
}

void CStreamSource::SendFrame(const CAVFrame* frame)
{
    QVTools::CReadWriteMutexLock guard(&lock_, true, true, false);
    for (auto& [key, sender] : senders_)
        sender->Send(frame);
}

void CStreamSource::ReleaseEngine()
{
    // Off the list first, so that no StartEngines walk can start the engine again after the Stop
    // below.
    GetSourceRegistry().Forget(this);
    if (!engine_)
        return;
    engine_->Stop();
    engine_.reset();
}
