#pragma once
// The console's own texts, kept in one place for the widgets and the page logic.
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr std::u16string_view kTextAppTitle = u"Tarnwick";
inline constexpr std::u16string_view kTextAboutItem = u"&About Tarnwick...";

// Main window.
inline constexpr std::u16string_view kTextDevicePageButton = u"模拟设备管理";
inline constexpr std::u16string_view kTextSourcePageButton = u"视频源管理";
inline constexpr std::u16string_view kTextAlarmPageButton = u"报警管理";
// Two texts of the same meaning, both as the operator has always seen them.
inline constexpr std::u16string_view kTextStartingPleaseWait = u"正在启动设备请稍后.";
inline constexpr std::u16string_view kTextStartRefused = u"设备正在启动请稍后.";

// Device page.
inline constexpr std::u16string_view kTextStartButton = u"启    动";
inline constexpr std::u16string_view kTextStopButton = u"停    止";
inline constexpr std::u16string_view kTextAddDeviceButton = u"添加设备";
inline constexpr std::u16string_view kTextDeleteButton = u"删    除";
inline constexpr std::u16string_view kTextSelectAll = u"全选";
inline constexpr std::u16string_view kTextStateStopped = u"已停止";
inline constexpr std::u16string_view kTextStateStarting = u"正在启动...";
inline constexpr std::u16string_view kTextStateStarted = u"已经启动";
inline constexpr std::u16string_view kTextStatePartlyStarted = u"已经启动，但部分通道启动失败";
inline constexpr std::u16string_view kTextStateFailed = u"启动失败";
inline constexpr std::u16string_view kTextSelectDevicesToStart = u"请选择需要启动的设备.";
inline constexpr std::u16string_view kTextAlreadyStarted = u"您选择的设备已经启动.";

// Device configuration dialog.
inline constexpr std::u16string_view kTextEnterOneChannel = u"请输入至少一个通道";
inline constexpr std::u16string_view kTextBadRestartInterval = u"重启间隔设置不对";

// Add-device-source dialog.
inline constexpr std::u16string_view kTextFetchButton = u"获取通道";
inline constexpr std::u16string_view kTextFetchLoggingIn = u"正在登陆...";
inline constexpr std::u16string_view kTextFetchLoggedIn = u"成功登陆";
inline constexpr std::u16string_view kTextFetchBusy = u"系统正在获取通道列表，请稍后。";
inline constexpr std::u16string_view kTextFetchBusyClose = u"系统正在获取通道列表，请稍后关闭。";
inline constexpr std::u16string_view kTextFetchNoThread = u"资源不足，系统忙";

// Validated fields.
inline constexpr std::u16string_view kTextEnterInteger = u"Please enter an integer.";
std::u16string IntegerRangeText(int32_t min, int32_t max);
inline constexpr std::u16string_view kTextBadPort = u"端口设置不对";

// Start-up without a display.
inline constexpr const char* kTextNoDisplay =
    "Tarnwick: no display (set DISPLAY or WAYLAND_DISPLAY, or QT_QPA_PLATFORM=offscreen)";

// The tail of text that holds only ASCII.
std::u16string AsciiToU16(std::string_view ascii);
