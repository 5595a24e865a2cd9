/*
 * Logs in to a device, works out from its answers how its channels must be read, and reports each
 * channel read as a row through the events. Run drives everything on the calling thread: it stores
 * the login and the UTF-8 address that the later steps use, then calls FetchChannels, which picks
 * FetchAll or FetchEach. Run alone owns the session handle, so the helpers can return early on a
 * failure and the logout still follows. Failures after the login are only logged.
 */
#include "app/console/CChannelFetch.h"

#include "app/console/ConsoleTexts.h"
#include "app/console/LoginErrorText.h"
#include "app/console/Utf8Text.h"
#include "tools/ByteOrder.h"

#include <memory>
#include <new>
#include <vector>

namespace {

constexpr int kQueryProtocol = 26;
constexpr uint32_t kConfigDevice = 1;
constexpr uint32_t kConfigChannels = 3;
constexpr size_t kProtocolWordOffset = 120;
constexpr size_t kJsonInfoByte = 52;
constexpr size_t kChannelCountByte = 181;
constexpr size_t kNameOffset = 4;

std::u16string Number(int64_t value)
{
    return AsciiToU16(std::to_string(value));
}

}  // namespace

CChannelFetch::CChannelFetch(IChannelSdk& sdk, IChannelFetchEvents& events) : m_sdk(sdk), m_events(events) {}

// Both ways out send OnFinished last, so the receiver can rely on it to end the fetch.
void CChannelFetch::Run(const ChannelFetchLogin& login)
{
    m_login = login;
    m_address = U16ToUtf8(login.address);
    const std::string user = U16ToUtf8(login.userName);
    const std::string password = U16ToUtf8(login.password);

    m_events.OnCaption(std::u16string(kTextFetchLoggingIn));
    uint8_t info[IChannelSdk::kDeviceInfoSize] = {};
    int error = 0;
    const int32_t handle = m_sdk.Login(m_address.c_str(), login.port, user.c_str(), password.c_str(), info, &error);
    // A zero handle means there is no session, so this path skips the logout. The caption goes
    // back to the button text before the error is reported.
    if (handle == 0) {
        m_events.OnCaption(std::u16string(kTextFetchButton));
        m_events.OnLoginFailed(GetLoginErrorText(error));
        m_events.OnFinished();
        return;
    }
    m_events.OnCaption(std::u16string(kTextFetchLoggedIn));

    std::vector<char> answer(IChannelSdk::kProtocolAnswerSize, 0);
    int returned = 0;
    bool json = false;
    if (m_sdk.QueryInfo(handle, kQueryProtocol, answer.data(), int(answer.size()), &returned, IChannelSdk::kWaitMs) != 0) {
        // JSON needs all three: an answer of the full size, a nonzero word at offset 120 and a
        // nonzero byte 52 from the login. The size is tested first, so a short answer never
        // counts.
        json = returned == IChannelSdk::kProtocolAnswerSize &&
               getU32(reinterpret_cast<const uint8_t*>(answer.data()) + kProtocolWordOffset) != 0 &&
               info[kJsonInfoByte] != 0;
        Log((json ? "使用JSON协议，设备IP：" : "使用普通协议，设备IP：") + m_address);
    } else {
        Log("设备使用普通协议，设备IP：" + m_address);
    }

    FetchChannels(handle, json);
    m_sdk.Logout(handle);
    Log("登出设备" + m_address + "成功");
    m_events.OnFinished();
}

void CChannelFetch::FetchChannels(int32_t handle, bool json)
{
    std::vector<uint8_t> record(IChannelSdk::kDeviceRecordSize, 0);
    uint32_t returned = 0;
    // A zero result and a wrong size both count as failure, so the count is only taken from a
    // complete record.
    if (m_sdk.GetConfig(handle, kConfigDevice, 0, record.data(), uint32_t(record.size()), &returned,
                        IChannelSdk::kWaitMs) == 0 ||
        returned != record.size()) {
        Log("获取设备" + m_address + "系统信息失败");
        return;
    }
    // One byte holds the count, so it lies between 0 and 255.
    const int count = record[kChannelCountByte];
    Log("设备 " + m_address + " 共有" + std::to_string(count) + "个通道");
    // The bulk read serves up to 31 channels without JSON; exactly 32 already goes channel by
    // channel.
    if (json || count >= kMaxPerChannel)
        FetchEach(handle, count);
    else
        FetchAll(handle, count);
}

void CChannelFetch::FetchAll(int32_t handle, int count)
{
    const size_t entry = IChannelSdk::kChannelEntrySize;
    std::vector<uint8_t> entries(size_t(count) * entry, 0);
    uint32_t returned = 0;
    // One call reads all entries. With 16 channels, exactly 16 entries must come back, otherwise
    // no row is reported at all.
    if (m_sdk.GetConfig(handle, kConfigChannels, -1, entries.data(), uint32_t(entries.size()), &returned,
                        IChannelSdk::kWaitMs) == 0 ||
        returned != entries.size()) {
        Log("获取设备" + m_address + "通道信息失败");
        return;
    }
    for (int i = 0; i < count; ++i) {
        FetchedChannel row;
        row.channel = i;
        // Channel 3 gets the address followed by "_3"; FetchEach also puts the port into the name.
        row.name = m_login.address + u"_" + Number(i);
        // An entry without its NUL ends at the entry, not in the next one.
        row.channelName = NameInRecord(entries.data() + size_t(i) * entry, entry, kNameOffset);
        m_events.OnRow(row);
    }
}

void CChannelFetch::FetchEach(int32_t handle, int count)
{
    for (int c = 0; c < count; ++c) {
        const std::string prefix = "设备" + m_address + "，通道" + std::to_string(c) + ":";
        // With nothrow, a failed allocation costs this channel only. The buffer is freed at the
        // end of each pass, also on continue.
        std::unique_ptr<char[]> text(new (std::nothrow) char[IChannelSdk::kConfigTextSize]);
        if (!text) {
            Log(prefix + "分配内存失败");
            continue;
        }
        // A device with 40 channels yields rows for at most 0 to 31, and one log line each for 32
        // to 39.
        if (c >= kMaxPerChannel) {
            Log(prefix + "通道数大于32");
            continue;
        }
        std::fill_n(text.get(), IChannelSdk::kConfigTextSize, '\0');
        int unused = 0;
        if (m_sdk.GetConfigText(handle, "Encode", c, text.get(), IChannelSdk::kConfigTextSize, &unused,
                                IChannelSdk::kWaitMs) == 0) {
            Log(prefix + "获取通道信息失败");
            continue;
        }
        text[IChannelSdk::kConfigTextSize - 1] = '\0';  // the parser reads a C string
        // Cleared for each channel, so no bytes of the previous channel's name can show up in this
        // one.
        uint8_t record[IChannelSdk::kEncodeRecordSize] = {};
        if (m_sdk.ParseText("Encode", text.get(), record, sizeof record, &unused) == 0) {
            Log(prefix + "解析通道信息失败");
            continue;
        }
        FetchedChannel row;
        row.channel = c;
        row.name = m_login.address + u":" + Number(m_login.port) + u"_" + Number(c);
        row.channelName = NameInRecord(record, sizeof record, kNameOffset);
        m_events.OnRow(row);
    }
}
