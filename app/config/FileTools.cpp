/*
 * Wraps the POSIX file calls so that callers get an owned descriptor, a status or an error text.
 * The replace function writes a complete temporary file first and renames it as the last step that
 * can fail, so readers of the target see the old bytes or the new ones. Moving aside relies on the
 * kernel to refuse an existing name.
 */
#include "app/config/FileTools.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

UniqueFd::~UniqueFd()
{
    if (m_fd >= 0)
        close(m_fd);
}

UniqueFd OpenForReading(const std::filesystem::path& path)
{
    // UniqueFd can be neither copied nor moved; this return works because the object is built
    // directly in the caller.
    return UniqueFd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
}

int MakeDirectoryPath(const std::filesystem::path& path, unsigned mode)
{
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        return 0;
    std::filesystem::path level;
    // Normalising first turns "a/./b/../c" into "a/c", so no folder is made for "b". A trailing
    // slash yields an empty last part, which is skipped.
    for (const auto& part : path.lexically_normal()) {
        level /= part;
        if (part.empty() || part == "/" || std::filesystem::is_directory(level, ec))
            continue;
        // EEXIST is accepted because another process may create the level after the check. A plain
        // file of that name gives the same error, and the final is_directory check catches it.
        if (mkdir(level.c_str(), mode_t(mode)) != 0 && errno != EEXIST)
            return -1;
    }
    return std::filesystem::is_directory(path, ec) ? 0 : -1;
}

namespace {

std::string Failure(const char* what, const std::filesystem::path& path, int error)
{
    return std::string(what) + " " + path.string() + ": " + std::strerror(error);
}

bool WriteAll(int fd, std::string_view bytes)
{
    // write may take just part of the bytes, so the loop goes on from where it stopped. A return
    // of 0 sets no errno, hence EIO for the caller's message.
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

} // namespace

bool ReplaceFileAtomically(const std::filesystem::path& target, std::string_view bytes, std::string* error)
{
    const std::filesystem::path folder = target.parent_path();
    // The temporary file lies in the target's folder because rename cannot cross file systems.
    // mkostemp writes the chosen name back into this string.
    std::string pattern = (target.string() + ".tmp-XXXXXX");
    const int fd = mkostemp(pattern.data(), O_CLOEXEC); // mode 0600
    if (fd < 0) {
        *error = Failure("cannot create", pattern, errno);
        return false;
    }
    const std::filesystem::path temporary = pattern;
    int failed = 0;
    const char* step = nullptr;
    std::filesystem::path failedPath = temporary;
    // The first failing step is the one reported. Its errno is saved at once, since close and
    // unlink may change it.
    if (!WriteAll(fd, bytes)) {
        failed = errno;
        step = "cannot write";
    } else if (fsync(fd) != 0) {
        failed = errno;
        step = "cannot sync";
    }
    if (close(fd) != 0 && !step) {
        failed = errno;
        step = "cannot close";
    }
    if (!step && rename(temporary.c_str(), target.c_str()) != 0) {
        failed = errno;
        step = "cannot rename to";
        failedPath = target;
    }
    if (step) {
        unlink(temporary.c_str());
        *error = Failure(step, failedPath, failed);
        return false;
    }
    // The rename is durable only once the folder is synced.
    UniqueFd dir(open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid())
        fsync(dir.get());
    return true;
}

std::filesystem::path MoveAsideWithoutReplacing(const std::filesystem::path& path, const std::string& stamp)
{
    for (int n = 0; n < 1000; ++n) {
        // For "a.xml" and stamp "S" the names tried are "a.xml.S", "a.xml.S-1" and so on up to
        // "-999". Errors other than a taken name end the search, as another number would not help.
        std::filesystem::path candidate = path;
        candidate += "." + stamp + (n ? "-" + std::to_string(n) : std::string());
        if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0)
            return candidate;
        if (errno != EEXIST)
            return {};
    }
    return {};
}
