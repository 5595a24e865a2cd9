#pragma once
// The process's last resort: a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) or
// an exception that escapes every handler writes one dump file and ends the process with
// exit code 1; a second entry (a fault while dumping, or a second failing thread) ends it
// at once with 23. Nothing is shown. The dump format is in docs/crash-dump.md.

// Installs the handlers and gives the calling thread an alternate signal stack. The dump
// goes to "<programPath>.dmp"; null takes the program file (/proc/self/exe). When the
// whole name does not fit a path, no dump is ever written. Call once, first of all.
void InstallCrashDumpHandler(const char* programPath = nullptr);

// The dump file's name, or "" when no dump can be written.
const char* CrashDumpPath();

// A test seam: called by the writer after the dump's first line, to fault inside it.
void SetCrashDumpWriterProbe(void (*probe)());
