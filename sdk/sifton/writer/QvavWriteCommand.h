#pragma once
// The qvav_write tool: writes a recorded file of generated frames, or wraps an H.264
// Annex B stream. Messages go to stderr; 0 on success, 1 on bad input (no file written).
int QvavWriteMain(int argc, const char* const* argv);
