#pragma once
#include <string>

// One channel of a running simulated device as the status dialog shows it.
struct ChannelStatus {
    int simulatorID = 0;
    int channelID = 0;
    int state = 0; // 1 attached to its source, 0 not
    std::u16string message;
};

inline const std::u16string kChannelStarted = u"启动成功";
inline const std::u16string kChannelNoSource = u"没有找到视频源，可能视频源已经被删除";
inline const std::u16string kChannelSourceLost = u"视频源断线";
