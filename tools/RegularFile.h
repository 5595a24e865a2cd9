#pragma once
// Reading recorded files. Every open is read-only, close-on-exec and non-blocking, and
// only a regular file opens: a directory, device or FIFO named in a configuration fails
// at once instead of blocking a thread or reading without end.
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// The descriptor, or -1 with errno set (ENOENT, EISDIR, or EINVAL for other kinds).
int OpenRegularFile(const char* path);
// Reads up to `length` bytes at `offset`, across short reads and interruptions. The bytes
// read (fewer at the end of the file), or -1.
ssize_t ReadFileAt(int fd, void* buffer, size_t length, uint64_t offset);
// The file's size, or -1.
int64_t RegularFileSize(int fd);
