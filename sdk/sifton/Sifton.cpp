/*
 * Wraps one open descriptor and the record vector built from it in an opaque handle. SiftonOpen
 * allocates the handle, SiftonBuildIndex lets a temporary CFrameIndexer fill the vector, and the
 * count and record calls then read that vector without touching the file. SiftonClose gives up
 * both, so the handle must not be used after it.
 */
#include "sdk/sifton/Sifton.h"

#include "sdk/sifton/CFrameIndexer.h"
#include "tools/ByteOrder.h"
#include "tools/RegularFile.h"

#include <climits>
#include <new>
#include <unistd.h>
#include <vector>

struct SiftonFile {
    int fd = -1;
    std::vector<SiftonRecord> records;
};

int SiftonOpen(const char* path, SiftonHandle* handle)
{
    if (handle == nullptr)
        return -1;
    *handle = nullptr;
    const int fd = OpenRegularFile(path);
    if (fd < 0)
        return -1;
    auto* file = new (std::nothrow) SiftonFile;
    if (file == nullptr) {
        ::close(fd);
        return -1;
    }
    file->fd = fd;
    *handle = file;
    return 0;
}

int SiftonBuildIndex(SiftonHandle handle, int, int)
{
    if (handle == nullptr)
        return -1;
    try {
        const int64_t size = RegularFileSize(handle->fd);
        CFrameIndexer indexer;
        // A failed build can leave the records found before the failure, so they are dropped and
        // the count reads 0. The INT_MAX test keeps the int result from turning negative.
        if (size < 0 || !indexer.Build(handle->fd, uint64_t(size), handle->records) ||
            handle->records.size() > size_t(INT_MAX)) {
            handle->records.clear();
            return -1;
        }
        handle->records.shrink_to_fit();
        return int(handle->records.size());
    } catch (const std::bad_alloc&) {
        handle->records.clear();
        handle->records.shrink_to_fit();
        return -2;
    }
}

int SiftonRecordCount(SiftonHandle handle)
{
    return handle ? int(handle->records.size()) : 0;
}

int SiftonGetRecord(SiftonHandle handle, int number, uint8_t* record)
{
    if (handle == nullptr || record == nullptr || number < 0 || size_t(number) >= handle->records.size())
        return -1;
    for (int w = 0; w < 5; ++w)
        putU32(record + 4 * w, handle->records[size_t(number)].words[w]);
    return 0;
}

int SiftonClose(SiftonHandle handle)
{
    if (handle == nullptr)
        return -1;
    ::close(handle->fd);
    delete handle;
    return 0;
}
