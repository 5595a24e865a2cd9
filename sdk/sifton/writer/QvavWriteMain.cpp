/*
 * Passes the command line to QvavWriteMain and returns its result as the exit status.
 */
#include "sdk/sifton/writer/QvavWriteCommand.h"

int main(int argc, char** argv)
{
    return QvavWriteMain(argc, argv);
}
