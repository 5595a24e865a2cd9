#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "sdk/zadizuri/Zadizuri.h"
#include "tools/OSTools.h"

class CZdzConnection;
class CZdzLogin;
class CZdzPlay;
class TPEngine;

// The SDK instance: its socket engine, a 5-second tick (keep-alives, silence) on the timer
// service's thread,
// the dispatcher thread (lost logins and their callback, closes asked for inside a
// connection's own callback) and the handle tables.
//
// Neither the table lock nor the queue lock is held while a callback runs or a connection
// closes. Lock order: docs/architecture.md (Locks).
class CZdzSdk : public std::enable_shared_from_this<CZdzSdk> {
public:
    static constexpr int kTickMs = 5000;

    static int Init(ZdzDisconnectCallback callback, uintptr_t user);
    static int Cleanup();
    // Null before Init and after Cleanup.
    static std::shared_ptr<CZdzSdk> Instance();
    // Non-zero, never the same twice in a process.
    static int32_t NextHandle();

    CZdzSdk(ZdzDisconnectCallback callback, uintptr_t user);
    ~CZdzSdk();

    TPEngine* Engine() const { return m_engine; }

    bool AddLogin(const std::shared_ptr<CZdzLogin>& login);
    // Only while the table holds this very login under the handle.
    void RemoveLogin(int32_t handle, const CZdzLogin* login);
    std::shared_ptr<CZdzLogin> FindLogin(int32_t handle);
    void AddPlay(const std::shared_ptr<CZdzPlay>& play);
    void RemovePlay(int32_t handle);
    std::shared_ptr<CZdzPlay> FindPlay(int32_t handle);
    std::shared_ptr<CZdzPlay> TakePlay(int32_t handle);

    // A lost login: shut down and reported on the dispatcher.
    void PostLoss(std::shared_ptr<CZdzLogin> login, std::string reason);
    // Closed at once, or by the dispatcher when asked from inside its own callback
    // (its receive buffer is in use there).
    void CloseConnection(std::shared_ptr<CZdzConnection> connection);

    // One tick now, as the tick thread does (tests drive it on a fake clock).
    void Tick();

private:
    // A task gets false when it runs at clean-up: no callback then.
    using Task = std::function<void(bool callbacks)>;

    bool Start();
    void Shutdown();
    void Post(Task task);
    // Runs what is queued without callbacks.
    void DrainTasks();
    static uint32_t DispatcherProc(void* self);
    static void OnTick(uint32_t id, void* self);

    const ZdzDisconnectCallback m_callback;
    const uintptr_t m_user;
    TPEngine* m_engine = nullptr;

    COSThread m_dispatcher;
    uint32_t m_tickTimer = 0;

    std::mutex m_queueLock;
    std::condition_variable m_queued;
    std::deque<Task> m_tasks;
    bool m_quit = false;

    std::mutex m_tableLock;
    std::map<int32_t, std::shared_ptr<CZdzLogin>> m_logins;
    std::map<int32_t, std::shared_ptr<CZdzPlay>> m_plays;
    bool m_closing = false;
};
