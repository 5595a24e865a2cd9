/*
 * Keeps one process-wide instance that ties the socket engine, a timer and a dispatcher thread to
 * the tables of logins and plays. Work that has to leave the thread it arose on, such as reporting
 * a loss, goes through Post to the dispatcher, or is run by Shutdown without callbacks. The tables
 * hold shared pointers, so an object is found or copied under the table lock and used after the
 * lock is released.
 */
#include "sdk/zadizuri/CZdzSdk.h"

#include <algorithm>
#include <vector>

#include "net/TPEngine.h"
#include "sdk/zadizuri/CZdzConnection.h"
#include "sdk/zadizuri/CZdzLogin.h"
#include "sdk/zadizuri/CZdzPlay.h"
#include "tools/DebugOutput.h"
#include "tools/OSTimer.h"

namespace {

std::mutex g_instanceLock;
// Never destroyed: a process that ends without ZdzCleanup must not free the instance
// under its running threads.
std::shared_ptr<CZdzSdk>& g_instance = *new std::shared_ptr<CZdzSdk>;
std::atomic<uint32_t> g_lastHandle{0};

// A few workers carry every login of the process: the work per byte is a copy.
constexpr int kMaxWorkers = 4;

} // namespace

int CZdzSdk::Init(ZdzDisconnectCallback callback, uintptr_t user)
{
    std::lock_guard<std::mutex> lock(g_instanceLock);
    // A repeated call succeeds but keeps the first callback and user value.
    if (g_instance)
        return 1;
    auto sdk = std::make_shared<CZdzSdk>(callback, user);
    if (!sdk->Start()) {
        sdk->Shutdown();
        DebugOutput("zadizuri: the SDK's engine or threads could not be started\n");
        return 0;
    }
    g_instance = std::move(sdk);
    return 1;
}

int CZdzSdk::Cleanup()
{
    std::shared_ptr<CZdzSdk> sdk;
    {
        std::lock_guard<std::mutex> lock(g_instanceLock);
        // The move empties g_instance, so Instance gives null from here on and a second clean-up
        // returns 0, while the shutdown itself runs without the instance lock.
        sdk = std::move(g_instance);
    }
    if (!sdk)
        return 0;
    sdk->Shutdown();
    return 1;
}

std::shared_ptr<CZdzSdk> CZdzSdk::Instance()
{
    std::lock_guard<std::mutex> lock(g_instanceLock);
    return g_instance;
}

// The counter belongs to the process, not the instance, so numbering goes on after a clean-up and
// a new Init. It starts at 0, which makes the first handle 1; the mask clears the sign bit.
int32_t CZdzSdk::NextHandle()
{
    return int32_t((g_lastHandle.fetch_add(1) + 1) & 0x7FFFFFFF);
}

CZdzSdk::CZdzSdk(ZdzDisconnectCallback callback, uintptr_t user) : m_callback(callback), m_user(user) {}

CZdzSdk::~CZdzSdk()
{
    OSHandleClose(&m_dispatcher);
}

// Asks for one worker less than wanted: 8 processors are capped to 4, so 3 is passed and 4 run; a
// single processor still passes 1 and gets 2.
bool CZdzSdk::Start()
{
    // TPEngineCreate adds one worker to the count it is given.
    m_engine = TPEngineCreate(std::max(std::min(TPProcessorCount(), kMaxWorkers) - 1, 1));
    if (!m_engine)
        return false;
    if (OSThreadCreate(&m_dispatcher, 0, DispatcherProc, this, 0, nullptr) != 0)
        return false;
    m_tickTimer = OSTimerStart(kTickMs, OnTick, this);
    return m_tickTimer != 0;
}

// The order matters: new logins are refused first, then the dispatcher ends, then logins and
// timer, and the engine goes last because closing connections may still need it. Once the
// dispatcher is gone, posted tasks only run through DrainTasks, hence its repeated calls.
void CZdzSdk::Shutdown()
{
    {
        std::lock_guard<std::mutex> lock(m_tableLock);
        m_closing = true;
    }
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        m_quit = true;
    }
    m_queued.notify_all();
    if (m_dispatcher.valid)
        OSHandleWait(&m_dispatcher, OS_INFINITE); // a disconnect callback in flight ends first
    DrainTasks();
    std::map<int32_t, std::shared_ptr<CZdzLogin>> logins;
    {
        std::lock_guard<std::mutex> lock(m_tableLock);
        // Copied, because ending a login takes it out of m_logins, which would upset a loop over
        // the table and need the lock held here.
        logins = m_logins;
    }
    for (auto& [handle, login] : logins)
        login->End(true);
    DrainTasks();
    if (m_tickTimer != 0)
        OSTimerKill(m_tickTimer); // waits for a tick in flight
    m_tickTimer = 0;
    {
        std::lock_guard<std::mutex> lock(m_tableLock);
        m_logins.clear();
        m_plays.clear();
    }
    // A last tick may have posted a loss before the timer was killed.
    DrainTasks();
    TPEngineDestroy(m_engine);
    m_engine = nullptr;
}

bool CZdzSdk::AddLogin(const std::shared_ptr<CZdzLogin>& login)
{
    std::lock_guard<std::mutex> lock(m_tableLock);
    if (m_closing)
        return false;
    m_logins[login->Handle()] = login;
    return true;
}

void CZdzSdk::RemoveLogin(int32_t handle, const CZdzLogin* login)
{
    // Declared before the lock guard, so it is destroyed after the guard has released the lock.
    std::shared_ptr<CZdzLogin> removed; // freed outside the lock
    std::lock_guard<std::mutex> lock(m_tableLock);
    auto found = m_logins.find(handle);
    if (found != m_logins.end() && found->second.get() == login) {
        removed = std::move(found->second);
        m_logins.erase(found);
    }
}

std::shared_ptr<CZdzLogin> CZdzSdk::FindLogin(int32_t handle)
{
    std::lock_guard<std::mutex> lock(m_tableLock);
    auto found = m_logins.find(handle);
    // A login still in the table but no longer live looks the same to the caller as an unknown
    // handle.
    if (found == m_logins.end() || !found->second->IsLive())
        return nullptr;
    return found->second;
}

void CZdzSdk::AddPlay(const std::shared_ptr<CZdzPlay>& play)
{
    std::lock_guard<std::mutex> lock(m_tableLock);
    m_plays[play->Handle()] = play;
}

void CZdzSdk::RemovePlay(int32_t handle)
{
    std::shared_ptr<CZdzPlay> removed = TakePlay(handle);
}

std::shared_ptr<CZdzPlay> CZdzSdk::FindPlay(int32_t handle)
{
    std::lock_guard<std::mutex> lock(m_tableLock);
    auto found = m_plays.find(handle);
    return found == m_plays.end() ? nullptr : found->second;
}

// Lookup and removal happen under one lock, so when two threads take the same handle only one gets
// the play.
std::shared_ptr<CZdzPlay> CZdzSdk::TakePlay(int32_t handle)
{
    std::lock_guard<std::mutex> lock(m_tableLock);
    auto found = m_plays.find(handle);
    if (found == m_plays.end())
        return nullptr;
    auto play = std::move(found->second);
    m_plays.erase(found);
    return play;
}

void CZdzSdk::PostLoss(std::shared_ptr<CZdzLogin> login, std::string reason)
{
    // The task's shared pointer keeps the login alive until it has run. Shutdown comes before the
    // callback, so the user is told only when the login's plays and connections are finished.
    Post([this, login = std::move(login), reason = std::move(reason)](bool callbacks) {
        login->Shutdown(false);
        DebugOutputF("zadizuri: login to %s:%u lost (%s)\n", login->Address().c_str(), unsigned(login->Port()),
                     reason.c_str());
        if (callbacks && m_callback)
            m_callback(login->Handle(), login->Address().c_str(), login->Port(), m_user);
    });
}

void CZdzSdk::CloseConnection(std::shared_ptr<CZdzConnection> connection)
{
    if (!connection)
        return;
    if (CZdzConnection::Current() != connection.get()) {
        connection->Close();
        return;
    }
    // Marked now because the close itself comes later, and before the next line moves the pointer
    // away.
    connection->MarkClosing();
    Post([connection = std::move(connection)](bool) { connection->Close(); });
}

void CZdzSdk::Post(Task task)
{
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        m_tasks.push_back(std::move(task));
    }
    m_queued.notify_one();
}

void CZdzSdk::DrainTasks()
{
    for (;;) {
        Task task;
        {
            std::lock_guard<std::mutex> lock(m_queueLock);
            if (m_tasks.empty())
                return;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        // Run without the queue lock, since a task may post another; the loop then picks that one
        // up too.
        task(false);
    }
}

uint32_t CZdzSdk::DispatcherProc(void* self)
{
    auto* sdk = static_cast<CZdzSdk*>(self);
    for (;;) {
        Task task;
        {
            std::unique_lock<std::mutex> lock(sdk->m_queueLock);
            sdk->m_queued.wait(lock, [&] { return sdk->m_quit || !sdk->m_tasks.empty(); });
            // Quit is tested before the queue, so tasks still waiting are left for DrainTasks and
            // run without callbacks.
            if (sdk->m_quit)
                return 0;
            task = std::move(sdk->m_tasks.front());
            sdk->m_tasks.pop_front();
        }
        task(true);
    }
}

void CZdzSdk::OnTick(uint32_t, void* self)
{
    static_cast<CZdzSdk*>(self)->Tick();
}

void CZdzSdk::Tick()
{
    // The copies keep each login alive and let its tick run without the table lock, so a tick may
    // lead to the login's removal.
    std::vector<std::shared_ptr<CZdzLogin>> logins;
    {
        std::lock_guard<std::mutex> lock(m_tableLock);
        for (auto& [handle, login] : m_logins)
            logins.push_back(login);
    }
    for (auto& login : logins)
        login->Tick();
}
