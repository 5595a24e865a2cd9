#pragma once
// File operations of the configuration: reading without blocking, folders, and
// replacing a file so that a crash or a failed write never leaves a broken one.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

// Owns a descriptor and closes it.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : m_fd(fd) {}
    ~UniqueFd();
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }

private:
    int m_fd;
};

// Opens for reading without blocking on a FIFO and without becoming a controlling
// terminal; errno tells why it failed.
UniqueFd OpenForReading(const std::filesystem::path& path);

// Creates every missing folder level of path ('/' separated, any length): 0 on success or
// when it exists, -1 when a level could not be made (or is not a folder). New levels get
// mode (less the umask).
int MakeDirectoryPath(const std::filesystem::path& path, unsigned mode = 0755);

// Writes bytes to a temporary file (mode 0600) beside target, checks every write, syncs
// it, renames it over target and syncs the folder. On failure the old target stays and
// error says what failed.
bool ReplaceFileAtomically(const std::filesystem::path& target, std::string_view bytes, std::string* error);

// Renames path to stem + stamp (+ "-n" when taken) without ever replacing a file; returns
// the new path, empty on failure.
std::filesystem::path MoveAsideWithoutReplacing(const std::filesystem::path& path, const std::string& stamp);
