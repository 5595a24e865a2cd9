#pragma once
// The console logic speaks UTF-16 std::u16string; the widgets speak QString.
#include <QString>

#include <string>
#include <string_view>

inline QString Q(std::u16string_view text)
{
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::u16string U16(const QString& text)
{
    return text.toStdU16String();
}
