/*
 * Passes the input through the Sifton calls as an in-memory file and checks the returned records
 * against the input bytes. Set-up failures return true, since they say nothing about the indexer.
 */
#include "fuzz/SiftonFuzzEntry.h"

#include "sdk/sifton/Sifton.h"
#include "tools/ByteOrder.h"
#include "tools/QvavHeader.h"

#include <string>
#include <sys/mman.h>
#include <unistd.h>

bool SiftonFuzzOne(const uint8_t* data, size_t size)
{
    // An anonymous regular file: no temporary file to clean up.
    const int fd = memfd_create("sifton-fuzz", MFD_CLOEXEC);
    if (fd < 0)
        return true;
    if (size > 0 && ::write(fd, data, size) != ssize_t(size)) {
        ::close(fd);
        return true;
    }
    // SiftonOpen wants a path, and /proc/self/fd gives one to a file without a name.
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    SiftonHandle handle = nullptr;
    bool ok = SiftonOpen(path.c_str(), &handle) == 0;
    if (ok) {
        const int count = SiftonBuildIndex(handle, 0, 1);
        ok = count >= 0 && count == SiftonRecordCount(handle);
        uint64_t next = 0;
        for (int i = 0; ok && i < count; ++i) {
            uint8_t r[kSiftonRecordSize];
            ok = SiftonGetRecord(handle, i, r) == 0;
            const uint64_t offset = uint64_t(getU32(r)) | (uint64_t(getU32(r + 4)) << 32);
            const uint32_t length = getU32(r + 8);
            // `offset >= next` rejects overlap and wrong order. The bounds stand before the header
            // tests because those read at data + offset.
            ok = ok && offset >= next && offset + length <= size && length >= uint32_t(QvavHeader::kSize) &&
                 QvavHeader::IsValidFileHeader(data + offset) && QvavHeader::Length(data + offset) == length;
            next = offset + length;
        }
        SiftonClose(handle);
    }
    ::close(fd);
    return ok;
}
