#pragma once
// The engine of a file source: indexes the recorded file, then sends its frames to the
// source at the file's frame rate, looping for as long as it runs. Paced by a 2 ms
// periodic timer whose task runs when its interval (1000 / rate ms) has passed, so
// periods are lengthened to the 2 ms grid (40-42 ms at 25 fps).
//
// Every tick of every file engine holds g_engineSetLock: ticks never overlap, and an
// engine leaves the set only between ticks. Start and Stop are never called with
// g_engineSetLock held: stopping waits for a tick that holds it. Lock order:
// docs/architecture.md (Locks).
#include "provider/CStreamEngineBase.h"
#include "tools/CReadWriteMutex.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

class CAVFrame;
class COSTimerService;

struct FrameIndexEntry {
    int64_t offset; // 64-bit: frames past 2 GiB are read where they are
    int32_t length;
    int32_t type; // 0 a rate-carrying record, 1 kind 0, 2 kind -1, 20 kind -2
};

struct FrameIndexContext {
    std::string path; // the whole path, as Login opened it
    uint32_t recordCount = 0;
    int frameRate = 0;
    std::vector<FrameIndexEntry> index;
};

using TimerTaskCallback = void (*)(int id, void* user, int extra);

struct TimerTask {
    int id;
    int interval; // ms
    void* user;
    int extra;
    TimerTaskCallback callback;
    uint32_t lastRun; // ms on the engine's clock
};

class CFileStreamEngine;
// Every file engine that exists, and the lock every tick holds.
extern std::set<CFileStreamEngine*> g_fileEngineSet;
extern QVTools::CReadWriteMutex g_engineSetLock;

class CFileStreamEngine : public CStreamEngineBase {
public:
    static constexpr int32_t kReadBufferSize = 819200;
    static constexpr uint32_t kTimerPeriodMs = 2;
    static constexpr size_t kMaxTasks = 100;

    // The pacing clock in ms, cut to 32 bits (its differences wrap).
    using Clock = uint32_t (*)();
    static uint32_t SteadyClockMs();

    // `timers` and `clock` stand in for the process's timer service and steady_clock.
    explicit CFileStreamEngine(COSTimerService* timers = nullptr, Clock clock = nullptr);
    ~CFileStreamEngine() override;

    bool Start(CStreamSource* source) override;
    bool Stop() override;

    bool Started() const { return started_; }
    uint32_t TimerId() const { return timerId_; }
    const FrameIndexContext* Context() const { return context_.get(); }
    const std::vector<TimerTask>& Tasks() const { return tasks_; }

private:
    struct MappedBuffer;
    friend struct FileEngineTestAccess;

    bool BuildIndex();
    bool CopyFile();
    // The next frame, or false when there is none or it could not be read.
    bool ReadNextFrame(CAVFrame& frame, int& type);
    void RunTimerTasks(uint32_t timerId);
    void Tick();
    static void OnTimer(uint32_t id, void* user);
    static void Pump(int taskId, void* user, int extra);

    COSTimerService* timers_;
    Clock clock_;
    CStreamSource* source_ = nullptr; // not owned
    std::unique_ptr<FrameIndexContext> context_;
    size_t position_ = 0;
    // Mapped, never cleared: only the pages that frames land on become resident.
    std::unique_ptr<MappedBuffer> readBuffer_;
    std::unique_ptr<uint8_t[]> copy_; // memory mode: the file and 4 zero bytes
    uint64_t copySize_ = 0;
    std::vector<TimerTask> tasks_;
    uint32_t timerId_ = 0;
    bool started_ = false;
    bool memoryMode_ = false;
};
