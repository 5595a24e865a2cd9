/*
 * Gives receivers a base without state, so copying or assigning transfers nothing.
 */
#include "provider/IDataReceiver.h"

IDataReceiver::IDataReceiver() = default;

IDataReceiver::IDataReceiver(const IDataReceiver&) = default;

IDataReceiver& IDataReceiver::operator=(const IDataReceiver&)
{
    return *this;
}

IDataReceiver::~IDataReceiver() = default;
