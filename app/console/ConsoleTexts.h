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
