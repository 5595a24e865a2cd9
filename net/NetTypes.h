#pragma once
// A socket is a file descriptor; -1 means none (0 is a valid socket).
typedef int SOCKET;
constexpr SOCKET INVALID_SOCKET = -1;
