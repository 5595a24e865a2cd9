#pragma once
// Threads, events, counters and critical sections with the Win32-style status results
// the rest of the system is written against.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

constexpr int OS_WAIT_SIGNALLED = 0;
constexpr int OS_WAIT_TIMEOUT = 258;
constexpr int OS_WAIT_FAILED = -1;
constexpr int OS_INFINITE = -1;

// Default stack for threads the system starts; a device runs many of them.
constexpr unsigned OS_DEFAULT_STACK_SIZE = 256 * 1024;

class OSWaitable;

// Common head of events and threads, so that wait and close take either.
class COSHandle {
public:
    virtual ~COSHandle();
    std::shared_ptr<OSWaitable> handle;
    int valid = 0;
};

class COSEvent : public COSHandle {
public:
    int manualReset = 0;
};

class COSThread : public COSHandle {};

typedef uint32_t (*OSThreadProc)(void* parameter);

int OSEventCreate(COSEvent* event, int manualReset, int initialState);
int OSEventSet(COSEvent* event);
int OSHandleWait(COSHandle* object, int milliseconds);
int OSHandleClose(COSHandle* object);
// stackSize 0 takes OS_DEFAULT_STACK_SIZE; creationFlags are accepted and ignored.
int OSThreadCreate(COSThread* thread, unsigned stackSize, OSThreadProc proc, void* parameter,
                   unsigned creationFlags, unsigned* threadId);
// No thread can be killed safely on Linux: this logs and waits for the thread to end.
int OSThreadTerminate(COSThread* thread, int exitCode);

int32_t OSAtomicIncrement(int32_t* counter);
int32_t OSAtomicDecrement(int32_t* counter);
void OSAtomicSet(int32_t* counter, int32_t value);

// A critical section whose owner record can be dropped on entry: it may then be left by
// another thread, and its own thread waits like any other on a second entry.
struct OSCriticalSection {
    std::mutex mutex;
    std::condition_variable released;
    bool locked = false;
    bool hasOwner = false;
    std::thread::id owner;
    int recursion = 0;
};

OSCriticalSection* OSCriticalSectionInit(OSCriticalSection* section);
void OSCriticalSectionDelete(OSCriticalSection* section);
void OSCriticalSectionEnter(OSCriticalSection* section, bool keepOwner);
void OSCriticalSectionLeave(OSCriticalSection* section);

// Formats into a 256-byte buffer; returns the characters written (at most 255).
int FormatDebugText(char* out, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Gives the calling thread an alternate signal stack (freed when the thread ends), so a
// fatal-signal handler can run after a stack overflow.
void OSInstallAltSignalStack();
