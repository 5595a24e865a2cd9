/*
 * Turns a UTF-16 message into one prefixed UTF-8 line and hands it to stderr first, then to the
 * optional writer.
 */
#include "app/console/CStderrNotifier.h"

#include "app/console/Utf8Text.h"

#include <unistd.h>

CStderrNotifier::CStderrNotifier(LineWriter footprint) : m_footprint(std::move(footprint)) {}

void CStderrNotifier::ShowMessage(const std::u16string& text)
{
    const std::string line = "Tarnwick: " + U16ToUtf8(text);
    const std::string out = line + "\n";
    // One write, so lines of several threads never interleave.
    [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, out.data(), out.size());
    // The writer gets the line without its newline; calling an empty std::function would throw.
    if (m_footprint)
        m_footprint(line);
}
