/*
 * Appends time-stamped lines to a log file opened once by the constructor. WriteLog and Close
 * share the descriptor and the m_opened flag under one mutex, so logging may go on from other
 * threads during shutdown. After Close, or a failed open, the flag turns each write into a no-op.
 */
#include "app/config/CFootprintLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "app/config/FileTools.h"
#include "app/config/ModuleDir.h"

CFootprintLog* CFootprintLog::GetInstance()
{
    // Never deleted: the store's last save at exit may still reach it.
    static CFootprintLog* const instance = new CFootprintLog(GetModuleDir());
    return instance;
}

CFootprintLog::CFootprintLog(const std::filesystem::path& baseFolder, LocalClock clock) : m_clock(std::move(clock))
{
    OpenLogFile(baseFolder);
}

CFootprintLog::~CFootprintLog()
{
    Close();
}

void CFootprintLog::OpenLogFile(const std::filesystem::path& baseFolder)
{
    const std::tm now = m_clock();
    const std::filesystem::path folder = baseFolder / "Log" / "Footprint";
    MakeDirectoryPath(folder);
    char name[96];
    // tm_year counts from 1900 and tm_mon from 0. Fields are not padded: 5 January 2024, 09:03:07
    // gives "202415-937.log".
    std::snprintf(name, sizeof name, "%d%d%d-%d%d%d.log", now.tm_year + 1900, now.tm_mon + 1, now.tm_mday,
                  now.tm_hour, now.tm_min, now.tm_sec);
    m_path = folder / name;
    m_fd = open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NOCTTY, 0644);
    m_opened = m_fd >= 0;
}

void CFootprintLog::WriteLog(XmlString text)
{
    // Held until the write returns, so Close cannot release the descriptor between the check and
    // the write.
    std::lock_guard lock(m_mutex);
    if (!m_opened)
        return;
    const std::tm now = m_clock();
    char stamp[96];
    const int n = std::snprintf(stamp, sizeof stamp, "%d/%d/%d-%d:%d:%d ", now.tm_year + 1900, now.tm_mon + 1,
                                now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec);
    std::string line(stamp, size_t(n));
    AppendNarrowText(line, text);
    line += "\r\n";
    const ssize_t written = write(m_fd, line.data(), line.size());
    (void)written;
}

void CFootprintLog::Close()
{
    std::lock_guard lock(m_mutex);
    if (m_fd >= 0)
        close(m_fd);
    // Makes a second Close, such as the destructor's, harmless: it cannot close a number the
    // system has since reused.
    m_fd = -1;
    m_opened = false;
}

bool CFootprintLog::IsOpen() const
{
    std::lock_guard lock(m_mutex);
    return m_opened;
}
