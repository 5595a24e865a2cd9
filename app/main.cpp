#include "tools/DebugOutput.h"

// The operator console is not built yet; the program only says so.
int main()
{
    DebugOutput("Tarnwick: the operator console is not part of this build yet");
    return 0;
}
