#pragma once
// The public interface of liblumora.so.
#include "provider/CAVFrame.h"
#include "provider/CStreamSource.h"
#include "provider/IDataReceiver.h"
#include "provider/LoginInfor.h"
#include "provider/LumoraApi.h"
