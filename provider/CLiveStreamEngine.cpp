/*
 * Starts a play on the SDK login its source holds and passes each block to the source from within
 * the SDK's callback. The engine's address travels through the SDK as the user value, which is how
 * the static callback finds its engine. m_playing records whether a play is held, so a repeated
 * Start opens no second one and the destructor stops only a play still held.
 */
#include "provider/CLiveStreamEngine.h"

#include "provider/CAVFrame.h"
#include "provider/CLiveStreamSource.h"
#include "provider/LoginDeviceInfor.h"
#include "sdk/zadizuri/Zadizuri.h"

namespace {
// Every data block, whatever its kind: the SDK reads no flag.
constexpr uint32_t kAllData = 0x1f;
} // namespace

CLiveStreamEngine::CLiveStreamEngine() : m_frame(std::make_unique<CAVFrame>()) {}

CLiveStreamEngine::~CLiveStreamEngine()
{
    if (m_playing)
        ZdzStopLive(int32_t(m_playHandle));
}

bool CLiveStreamEngine::Start(CStreamSource* source)
{
    // A second play would lose the first handle and feed the source twice.
    if (m_playing)
        return true;
    m_source = static_cast<CLiveStreamSource*>(source);
    const auto* record = m_source ? dynamic_cast<const LoginDeviceInfor*>(m_source->login_) : nullptr;
    if (!record)
        return true;
    m_playHandle = ZdzStartLive(int32_t(m_source->loginHandle_), record->ChannelID, 0);
    if (m_playHandle != 0) {
        m_playing = true;
        ZdzSetLiveCallback(int32_t(m_playHandle), &CLiveStreamEngine::OnRealData, reinterpret_cast<uintptr_t>(this),
                           kAllData);
    }
    return true;
}

bool CLiveStreamEngine::Stop()
{
    // Cleared whatever the SDK answers, so the destructor does not stop the same handle again.
    m_playing = false;
    return ZdzStopLive(int32_t(m_playHandle)) != 0;
}

void CLiveStreamEngine::OnRealData(int32_t, uint32_t, const uint8_t* data, uint32_t length, int32_t, uintptr_t user)
{
    if (user == 0)
        return;
    auto* engine = reinterpret_cast<CLiveStreamEngine*>(user);
    engine->m_frame->Length = int32_t(length);
    // No copy is made: the frame points into the SDK's buffer for this call.
    engine->m_frame->Data = data;
    engine->m_source->SendFrame(engine->m_frame.get());
}
