#pragma once
// The plain C interface of liblumora.so. No exception leaves these functions; they take
// source pointers on trust (objects the application built and has not freed).
#include "provider/LumoraApi.h"

class CStreamSource;
class IDataReceiver;
class LoginInfor;

// The application's callback for a lost device login: (device address text, port).
typedef void (*UserDisConnectCallback)(const char* deviceIp, int devicePort);

extern "C" {

// Initialises the network SDK with the provider's disconnect hook; the SDK's result.
LUMORA_API int DEVICE_IniNetSDK();
// Replaces the callback (null removes it) and returns `callback`, once a call of the old
// one running on another thread has ended.
LUMORA_API UserDisConnectCallback DEVICE_RegisterUserDisConnect(UserDisConnectCallback callback);
// The source's Login with `login`: 1 when it succeeded (the source is then registered).
LUMORA_API int DEVICE_RegisterDeviceSource(LoginInfor* login, CStreamSource* source);
// Stops the source's engine and unregisters it: 1; 0 when it is not registered. Neither
// logs out nor frees.
LUMORA_API int DEVICE_UnRegisterDeviceSource(CStreamSource* source);
// 0 for a null receiver, else attaches it and 1.
LUMORA_API int DEVICE_AddStreamReceive(CStreamSource* source, IDataReceiver* receiver, int reTimeKey);
// 0 for a null receiver, else detaches it and 1 (also for a key never used).
LUMORA_API int DEVICE_RemoveStreamReceive(CStreamSource* source, IDataReceiver* receiver, int reTimeKey);
// Start / Stop on every registered source's engine, newest first; 1.
LUMORA_API int DEVICE_StartEngine();
LUMORA_API int DEVICE_StopEngine();
// Stops every engine, logs every source out, empties the registry; frees no source; 1.
LUMORA_API int DEVICE_ClearSrouce();

}
