/*
 * Uses the error-code overloads, so a failed lookup gives another folder or an empty path, not an
 * exception.
 */
#include "app/config/ModuleDir.h"

std::filesystem::path GetModuleDir()
{
    std::error_code ec;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || program.empty())
        return std::filesystem::current_path(ec);
    return program.parent_path();
}
