#pragma once
// Data/Console.ini: the console's own settings, "key=value" lines. DefaultCredential is
// the user name and password the add-device-source dialog offers ("vezod" when absent);
// a protected value (as Simulator.xml stores passwords) is accepted.
#include <filesystem>
#include <string>

class CPasswordProtector;

std::u16string ReadDefaultCredential(const std::filesystem::path& dataFolder, CPasswordProtector& passwords);
