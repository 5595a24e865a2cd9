/*
 * Opens a path for reading and reads it by absolute offset. pread leaves the descriptor's own
 * position alone, so threads sharing one descriptor do not disturb each other. The caller owns the
 * descriptor that OpenRegularFile returns and has to close it.
 */
#include "tools/RegularFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int OpenRegularFile(const char* path)
{
    if (path == nullptr || *path == '\0') {
        errno = ENOENT;
        return -1;
    }
    // O_NONBLOCK: opening a FIFO without a writer would wait for one.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // Chosen before close, which may itself change errno.
        const int error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

ssize_t ReadFileAt(int fd, void* buffer, size_t length, uint64_t offset)
{
    size_t done = 0;
    auto* out = static_cast<char*>(buffer);
    while (done < length) {
        const ssize_t n = ::pread(fd, out + done, length - done, off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Bytes already read win over the error: if 4096 arrived before pread failed, the
            // result is 4096, not -1.
            return done > 0 ? ssize_t(done) : -1;
        }
        if (n == 0)
            break;
        done += size_t(n);
    }
    return ssize_t(done);
}

int64_t RegularFileSize(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return -1;
    return int64_t(st.st_size);
}
