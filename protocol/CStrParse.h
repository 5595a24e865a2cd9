#pragma once
// Token splitter for the login body ("user&&password").
#include <string>
#include <vector>

class CStrParse {
public:
    CStrParse() = default;
    virtual ~CStrParse() = default;

    void SetDelimiter(const std::string& delimiter) { delimiter_ = delimiter; }
    void SetTrim(bool trim) { trim_ = trim; }
    // False only when the source or the delimiter is empty.
    bool Parse(const std::string& source);
    // index >= 0: that token; negative: the token after the last one handed out. Past the
    // end: an empty string.
    std::string GetToken(int index);
    void Clear();

    size_t TokenCount() const { return tokens_.size(); }

private:
    std::string source_;
    std::string delimiter_ = ":";
    bool trim_ = true;
    int cursor_ = 0;
    std::vector<std::string> tokens_;
};
