#pragma once
// A file that appears whole or not at all: written under a temporary name in the target's
// folder and renamed over the target by Commit; removed if never committed.
#include <cstddef>
#include <cstdint>
#include <string>

class CQvavFileOutput {
public:
    CQvavFileOutput() = default;
    CQvavFileOutput(const CQvavFileOutput&) = delete;
    CQvavFileOutput& operator=(const CQvavFileOutput&) = delete;
    ~CQvavFileOutput();

    bool Open(const std::string& path, std::string* error);
    bool Write(const uint8_t* data, size_t size, std::string* error);
    bool Commit(std::string* error);

private:
    std::string path_;
    std::string temp_;
    int fd_ = -1;
};
