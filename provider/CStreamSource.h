#pragma once
#include "provider/LumoraApi.h"
#include "tools/CReadWriteMutex.h"

#include <map>
#include <memory>

class CAVFrame;
class CStreamEngineBase;
class IAVStreamFilter;
class IDataReceiver;
class LoginInfor;

// A video source: its engine produces frames, and each frame goes to one receiver group
// per re-time key, in ascending key order: key 0 unchanged, every other key through its
// own re-timing filter.
//
// Lock order: docs/architecture.md (Locks). The source lock is held for a whole delivery, so attach and detach wait
// for the frame in flight and take effect from the next one. No engine is started,
// stopped or destroyed under the source lock: a stop waits for a tick that takes it.
//
// A derived class's destructor calls ReleaseEngine first, so that nothing pumps into a
// half-destroyed source.
class LUMORA_API CStreamSource {
public:
    CStreamSource();
    CStreamSource(const CStreamSource&) = delete;
    CStreamSource& operator=(const CStreamSource&) = delete;

    virtual long Login(LoginInfor* login) = 0;
    virtual ~CStreamSource();
    virtual bool LoginOut() = 0;

    bool AddStreamReceiver(IDataReceiver* receiver, int reTimeKey);
    // False only when no receiver was ever attached with this key.
    bool RemoveStreamReceiver(IDataReceiver* receiver, int reTimeKey);
    void SendFrame(const CAVFrame* frame);

protected:
    // Leaves the registry (waiting for a walk that is stopping this source), then stops
    // and destroys the engine.
    void ReleaseEngine();

    LoginInfor* login_ = nullptr; // not owned; set by a successful Login
    std::unique_ptr<CStreamEngineBase> engine_; // made by Login; null before

    // The registry walks start and stop engines; engines read the login record.
    friend class CSourceRegistry;
    friend class CFileStreamEngine;
    friend class CLiveStreamEngine;

private:
    QVTools::CReadWriteMutex lock_; // always taken exclusively
    std::map<int, std::unique_ptr<IAVStreamFilter>> senders_;
};
