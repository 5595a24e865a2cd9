/*
 * Writes into a temporary file next to the target and gives it the target's name in Commit, so a
 * half-written file never appears under that name. Open comes first, then Write as often as
 * needed, then Commit; without a Commit the destructor deletes the temporary file.
 */
#include "sdk/sifton/writer/CQvavFileOutput.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

bool Fail(std::string* error, const std::string& what)
{
    if (error)
        *error = what + ": " + std::strerror(errno);
    return false;
}

} // namespace

CQvavFileOutput::~CQvavFileOutput()
{
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(temp_.c_str());
    }
}

bool CQvavFileOutput::Open(const std::string& path, std::string* error)
{
    path_ = path;
    // The same folder is used because rename() cannot cross file systems.
    temp_ = path + ".tmp." + std::to_string(::getpid());
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0)
        return Fail(error, "cannot create " + temp_);
    return true;
}

bool CQvavFileOutput::Write(const uint8_t* data, size_t size, std::string* error)
{
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Fail(error, "cannot write " + temp_);
        }
        // write() may accept fewer bytes than asked, so the rest goes into another round.
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool CQvavFileOutput::Commit(std::string* error)
{
    if (::fsync(fd_) != 0 || ::close(fd_) != 0) {
        fd_ = -1;
        ::unlink(temp_.c_str());
        return Fail(error, "cannot write " + temp_);
    }
    fd_ = -1;
    if (::rename(temp_.c_str(), path_.c_str()) != 0) {
        // unlink() may change errno, which Fail still needs for its text.
        const int saved = errno;
        ::unlink(temp_.c_str());
        errno = saved;
        return Fail(error, "cannot rename to " + path_);
    }
    return true;
}
