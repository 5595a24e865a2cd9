#pragma once
#include <cstdint>
#include <memory>

#include "provider/CStreamEngineBase.h"

class CAVFrame;
class CLiveStreamSource;

// The engine of a live source: plays one channel of a real device over its source's SDK
// login and hands every block the SDK delivers, unchanged, as one frame to the source.
// It neither paces, parses nor buffers.
class CLiveStreamEngine : public CStreamEngineBase {
public:
    CLiveStreamEngine();
    // Stops a play it still holds: after that no SDK callback can reach this engine.
    ~CLiveStreamEngine() override;

    // Always true, also when the device refuses the play (the source stays silent).
    // While a play runs it changes nothing.
    bool Start(CStreamSource* source) override;
    // The SDK's answer. The play handle is kept; a second Stop is false.
    bool Stop() override;

    // The SDK's data callback; `user` is the engine.
    static void OnRealData(int32_t play, uint32_t dataType, const uint8_t* data, uint32_t length, int32_t param,
                           uintptr_t user);

    long PlayHandle() const { return m_playHandle; }

private:
    CLiveStreamSource* m_source = nullptr; // not owned
    long m_playHandle = 0;
    bool m_playing = false;
    // Refilled for every block: the SDK calls one play's callback one at a time.
    std::unique_ptr<CAVFrame> m_frame;
};
