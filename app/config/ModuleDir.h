#pragma once
// The program's folder: the base of Data/ and Log/Footprint/.
#include <filesystem>

// The folder of the running program file (/proc/self/exe); the current folder when the
// link cannot be read.
std::filesystem::path GetModuleDir();
