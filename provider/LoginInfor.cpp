/*
 * Defines the virtual destructor out of line, which anchors the vtable here.
 */
#include "provider/LoginInfor.h"

LoginInfor::~LoginInfor() = default;
