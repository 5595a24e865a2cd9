#pragma once
// The application's own diagnostic trail: one file per run in Log/Footprint/ beside the
// program, one time-stamped line per event.
#include <filesystem>
#include <mutex>

#include "app/config/ConfigText.h"
#include "app/config/LocalClock.h"

class CFootprintLog {
public:
    // The process's log in the program's folder, opened by the first call. It lives until
    // the process ends, so a late writer finds it closed rather than gone.
    static CFootprintLog* GetInstance();

    // Opens baseFolder/Log/Footprint/<start time>.log, replacing a file of that name.
    explicit CFootprintLog(const std::filesystem::path& baseFolder, LocalClock clock = SystemLocalTime);
    ~CFootprintLog();
    CFootprintLog(const CFootprintLog&) = delete;
    CFootprintLog& operator=(const CFootprintLog&) = delete;

    // One line, written with one write() and no sync (the kernel keeps it if the process
    // dies); failures stay silent. Nothing happens once closed or when opening failed.
    void WriteLog(XmlString text);
    // Shutdown closes the log first; later lines go nowhere.
    void Close();

    bool IsOpen() const;
    const std::filesystem::path& FilePath() const { return m_path; }

private:
    void OpenLogFile(const std::filesystem::path& baseFolder);

    LocalClock m_clock;
    mutable std::mutex m_mutex; // last in the lock order (docs/architecture.md, Locks)
    int m_fd = -1;
    bool m_opened = false;
    std::filesystem::path m_path;
};
