#include "provider/CFileStreamEngine.h"

#include "provider/CAVFrame.h"
#include "provider/CStreamSource.h"
#include "provider/LoginFileInfor.h"
#include "sdk/sifton/Sifton.h"
#include "tools/ByteOrder.h"
#include "tools/DebugOutput.h"
#include "tools/OSTimer.h"
#include "tools/RegularFile.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

std::set<CFileStreamEngine*> g_fileEngineSet;
QVTools::CReadWriteMutex g_engineSetLock;

namespace {

std::atomic<int> g_taskIdCounter{0};

const char kReadFailed[] = "[TW][Realplay]!!!!!!!!Read Frame failed!!!!!!!!\n";

// MemAvailable of /proc/meminfo in bytes; 0 when unknown.
uint64_t AvailableMemory()
{
    FILE* f = std::fopen("/proc/meminfo", "re");
    if (f == nullptr)
        return 0;
    char line[256];
    unsigned long long kib = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1)
            break;
    std::fclose(f);
    return uint64_t(kib) * 1024;
}

int TypeOfKind(int32_t kind)
{
    switch (kind) {
    case -2:
        return 20;
    case -1:
        return 2;
    case 0:
        return 1;
    default:
        return 0;
    }
}

} // namespace

struct CFileStreamEngine::MappedBuffer {
    explicit MappedBuffer(size_t size) : size(size)
    {
        void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        data = static_cast<uint8_t*>(p);
    }
    ~MappedBuffer() { ::munmap(data, size); }
    uint8_t* data;
    size_t size;
};

uint32_t CFileStreamEngine::SteadyClockMs()
{
    using namespace std::chrono;
    return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

CFileStreamEngine::CFileStreamEngine(COSTimerService* timers, Clock clock)
    : timers_(timers ? timers : &OSTimerDefaultService()), clock_(clock ? clock : &SteadyClockMs),
      readBuffer_(std::make_unique<MappedBuffer>(size_t(kReadBufferSize)))
{
    tasks_.reserve(kMaxTasks);
    QVTools::CReadWriteMutexLock guard(&g_engineSetLock, true, true, false);
    g_fileEngineSet.insert(this);
}

CFileStreamEngine::~CFileStreamEngine()
{
    // The timer first, outside the set lock: a kill waits for a tick, which holds it.
    Stop();
    QVTools::CReadWriteMutexLock guard(&g_engineSetLock, true, true, false);
    g_fileEngineSet.erase(this);
    context_.reset();
    copy_.reset();
    readBuffer_.reset();
}

bool CFileStreamEngine::Start(CStreamSource* source)
{
    if (started_) {
        DebugOutput("Start File Engine Faild! 1\n");
        return false;
    }
    const auto* record = source ? dynamic_cast<const LoginFileInfor*>(source->login_) : nullptr;
    if (record == nullptr) {
        DebugOutput("Start File Engine Faild! 2\n");
        return false;
    }
    source_ = source;
    started_ = true;
    // A restarted engine has exactly one index and one task.
    tasks_.clear();
    context_ = std::make_unique<FrameIndexContext>();
    context_->path = record->FilePath;
    memoryMode_ = record->LoadingType;

    if (!BuildIndex()) {
        DebugOutput("Start File Engine Faild! 2\n");
        context_.reset();
        copy_.reset();
        copySize_ = 0;
        started_ = false;
        return false;
    }
    if (tasks_.size() < kMaxTasks)
        tasks_.push_back(TimerTask{g_taskIdCounter.fetch_add(1), 1000 / context_->frameRate, this, 0, &Pump, 0});
    // No timer: the engine counts as started and stays silent.
    timerId_ = timers_->Start(kTimerPeriodMs, &OnTimer, this);
    return true;
}

bool CFileStreamEngine::Stop()
{
    if (timerId_ != 0) {
        timers_->Kill(timerId_);
        timerId_ = 0;
    }
    started_ = false;
    return true;
}

bool CFileStreamEngine::CopyFile()
{
    copy_.reset();
    copySize_ = 0;
    const int fd = OpenRegularFile(context_->path.c_str());
    if (fd < 0)
        return false;
    const int64_t size = RegularFileSize(fd);
    const uint64_t available = AvailableMemory();
    // With overcommit the allocation would succeed and the read would get the simulator
    // killed: a copy must fit in what the system says is available.
    if (size < 0 || (available != 0 && uint64_t(size) + 4 > available)) {
        DebugOutputF("File engine: a copy of %lld bytes does not fit in the %llu bytes available\n",
                     (long long)size, (unsigned long long)available);
        ::close(fd);
        return false;
    }
    std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[size_t(size) + 4]);
    if (!copy) {
        DebugOutputF("File engine: no memory for a copy of %lld bytes\n", (long long)size);
        ::close(fd);
        return false;
    }
    const ssize_t n = ReadFileAt(fd, copy.get(), size_t(size), 0);
    ::close(fd);
    if (n != ssize_t(size))
        return false;
    std::memset(copy.get() + size, 0, 4);
    copy_ = std::move(copy);
    copySize_ = uint64_t(size);
    return true;
}

bool CFileStreamEngine::BuildIndex()
{
    position_ = 0;
    context_->recordCount = 0;
    context_->frameRate = 0;
    context_->index.clear();
    if (memoryMode_ && !CopyFile())
        return false;

    SiftonHandle handle = nullptr;
    if (SiftonOpen(context_->path.c_str(), &handle) != 0)
        return false;
    if (SiftonBuildIndex(handle, 0, 1) < 0) {
        SiftonClose(handle);
        return false;
    }
    context_->recordCount = uint32_t(SiftonRecordCount(handle));
    bool failed = false;
    try {
        context_->index.reserve(context_->recordCount);
        for (uint32_t i = 0; i < context_->recordCount; ++i) {
            uint8_t record[kSiftonRecordSize] = {};
            if (SiftonGetRecord(handle, int(i), record) != 0) {
                failed = true;
                break;
            }
            const int32_t kind = int32_t(getU32(record + 4 * kSiftonKind));
            // Records before the first that carries a rate are never sent.
            if (context_->frameRate == 0) {
                if (kind <= 0)
                    continue;
                context_->frameRate = kind;
            }
            const int64_t offset = int64_t(uint64_t(getU32(record + 4 * kSiftonOffsetLow)) |
                                           (uint64_t(getU32(record + 4 * kSiftonOffsetHigh)) << 32));
            context_->index.push_back({offset, int32_t(getU32(record + 4 * kSiftonLength)), TypeOfKind(kind)});
        }
    } catch (const std::bad_alloc&) {
        failed = true;
    }
    SiftonClose(handle);
    return !failed && context_->frameRate > 0;
}

bool CFileStreamEngine::ReadNextFrame(CAVFrame& frame, int& type)
{
    std::vector<FrameIndexEntry>& index = context_->index;
    if (position_ >= index.size())
        position_ = 0;
    if (index.empty())
        return false;
    const FrameIndexEntry entry = index[position_++];
    type = entry.type;
    if (entry.length <= 0 || entry.offset < 0) {
        DebugOutput(kReadFailed);
        return false;
    }
    if (memoryMode_) {
        if (uint64_t(entry.offset) >= copySize_) {
            DebugOutput(kReadFailed);
            return false;
        }
        // An entry crossing the copy's end sends what lies inside, as a short read does.
        frame.Data = copy_.get() + entry.offset;
        frame.Length = int32_t(std::min<uint64_t>(uint64_t(entry.length), copySize_ - uint64_t(entry.offset)));
        return true;
    }
    if (entry.length > kReadBufferSize) {
        DebugOutput(kReadFailed);
        return false;
    }
    const int fd = OpenRegularFile(context_->path.c_str());
    if (fd < 0) {
        DebugOutput(kReadFailed);
        return false;
    }
    const ssize_t n = ReadFileAt(fd, readBuffer_->data, size_t(entry.length), uint64_t(entry.offset));
    ::close(fd);
    if (n <= 0) {
        DebugOutput(kReadFailed);
        return false;
    }
    frame.Data = readBuffer_->data;
    frame.Length = int32_t(n);
    return true;
}

void CFileStreamEngine::OnTimer(uint32_t id, void* user)
{
    static_cast<CFileStreamEngine*>(user)->RunTimerTasks(id);
}

void CFileStreamEngine::RunTimerTasks(uint32_t timerId)
{
    const uint32_t now = clock_();
    uint32_t idle = UINT32_MAX; // until the first task is due again
    for (TimerTask& task : tasks_) {
        const uint32_t interval = uint32_t(std::max(0, task.interval));
        if (uint32_t(now - task.lastRun) >= interval) {
            // From now, not from the due time: each period is lengthened to the timer's grid.
            task.lastRun = now;
            task.callback(task.id, task.user, task.extra);
        }
        idle = std::min(idle, interval - std::min(interval, uint32_t(now - task.lastRun)));
    }
    // The 2 ms passes before the next task is due would find nothing to do: skip them, one
    // millisecond early in case the service's clock reads a millisecond behind ours.
    if (idle != UINT32_MAX && idle > 1)
        timers_->Defer(timerId, idle - 1);
}

void CFileStreamEngine::Pump(int, void* user, int)
{
    auto* engine = static_cast<CFileStreamEngine*>(user);
    QVTools::CReadWriteMutexLock guard(&g_engineSetLock, true, true, false);
    if (g_fileEngineSet.count(engine) == 0)
        return; // being destroyed
    engine->Tick();
}

void CFileStreamEngine::Tick()
{
    // One frame of type 0 or 1 per tick, after the audio and other frames before it. The
    // first entry has type 0, so one pass over the index ends any tick.
    for (size_t sent = 0; sent <= context_->index.size(); ++sent) {
        CAVFrame frame;
        int type = 0;
        if (!ReadNextFrame(frame, type))
            return;
        source_->SendFrame(&frame);
        if (type != 2 && type != 20)
            return;
    }
}
