#pragma once
// The public interface of liblumora.so.
#include "provider/CAVFrame.h"
#include "provider/CFileStreamSource.h"
#include "provider/CLiveStreamSource.h"
#include "provider/CStreamSource.h"
#include "provider/DeviceFunctions.h"
#include "provider/IDataReceiver.h"
#include "provider/LoginDeviceInfor.h"
#include "provider/LoginFileInfor.h"
#include "provider/LoginInfor.h"
#include "provider/LumoraApi.h"
