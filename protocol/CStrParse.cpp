/*
 * Splits a string at each delimiter into owned tokens, which GetToken then hands out by index or
 * in sequence through a cursor.
 */
#include "protocol/CStrParse.h"

#include <string_view>

#include "protocol/TextTools.h"

static std::string Trimmed(std::string_view text)
{
    auto trimmed = [](char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; };
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && trimmed(text[begin]))
        ++begin;
    while (end > begin && trimmed(text[end - 1]))
        --end;
    return std::string(text.substr(begin, end - begin));
}

bool CStrParse::Parse(const std::string& source)
{
    Clear();
    source_ = source;
    if (source_.empty() || delimiter_.empty())
        return false;
    std::string_view work(source_);
    while (!work.empty()) {
        const size_t at = work.find(delimiter_);
        const std::string_view head = work.substr(0, at);
        work = at == std::string_view::npos ? std::string_view() : work.substr(at + delimiter_.size());
        tokens_.push_back(trim_ ? Trimmed(head) : std::string(head));
    }
    // The loop stops once nothing is left, so the empty token after a closing delimiter is added
    // here: with "&&", "user&&" gives "user" and "".
    if (source_.size() >= delimiter_.size() &&
        EqualsNoCase(std::string_view(source_).substr(source_.size() - delimiter_.size()), delimiter_))
        tokens_.emplace_back();
    return true;
}

std::string CStrParse::GetToken(int index)
{
    const int at = index < 0 ? cursor_ : index;
    if (at >= int(tokens_.size()))
        return std::string();
    // An explicit index moves the cursor too: after GetToken(0), GetToken(-1) returns token 1. A
    // request past the end leaves it unmoved.
    cursor_ = at + 1;
    return tokens_[size_t(at)];
}

void CStrParse::Clear()
{
    tokens_.clear();
    cursor_ = 0;
}
