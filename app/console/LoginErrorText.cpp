#include "app/console/LoginErrorText.h"

#include <string_view>

std::u16string GetLoginErrorText(int code)
{
    // The trailing blanks of 5 and 6 are the devices' own texts.
    static constexpr std::u16string_view kTexts[] = {
        u"密码不正确",       u"用户名不存在",       u"登录超时",  u"帐号已登录",
        u"帐号已被锁定 ",    u"帐号被列为黑名单 ", u"资源不足，系统忙",
        u"子连接失败",       u"主连接失败",         u"超过最大用户连接数",
    };
    if (code < 1 || code > 10)
        return {};
    return std::u16string(kTexts[code - 1]);
}
