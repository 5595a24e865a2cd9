/*
 * Forwards the manager's source calls to the library's C functions and turns their integer results
 * into bool. Building and registering are separate steps: a built source pairs its login data with
 * a stream object, and the caller owns the pair. Registration then passes raw pointers into that
 * pair to the library.
 */
#include "app/manager/CLumoraSourceProvider.h"

#include "provider/Lumora.h"

void CLumoraSourceProvider::RegisterUserDisConnect(DisconnectCallback callback)
{
    DEVICE_RegisterUserDisConnect(callback);
}

// Copies the login values into an object of their own, so they do not depend on the caller's
// strings after the call. Nothing is registered yet.
std::unique_ptr<RegisteredSource> CLumoraSourceProvider::BuildDeviceSource(const std::string& deviceIp,
                                                                           uint16_t devicePort,
                                                                           const std::string& userName,
                                                                           const std::string& password, int channelID)
{
    auto login = std::make_unique<LoginDeviceInfor>();
    login->DeviceIP = deviceIp;
    login->DevicePort = devicePort;
    login->UserName = userName;
    login->Password = password;
    login->ChannelID = channelID;
    return std::make_unique<RegisteredSource>(std::move(login), std::make_unique<CLiveStreamSource>());
}

std::unique_ptr<RegisteredSource> CLumoraSourceProvider::BuildFileSource(const std::string& filePath,
                                                                         bool loadIntoMemory)
{
    auto login = std::make_unique<LoginFileInfor>();
    login->FilePath = filePath;
    login->LoadingType = loadIntoMemory;
    return std::make_unique<RegisteredSource>(std::move(login), std::make_unique<CFileStreamSource>());
}

bool CLumoraSourceProvider::RegisterDeviceSource(RegisteredSource& source)
{
    // Both pointers stay owned by the RegisteredSource; a result other than 0 counts as success.
    return DEVICE_RegisterDeviceSource(source.login.get(), source.source.get()) != 0;
}

bool CLumoraSourceProvider::UnRegisterDeviceSource(CStreamSource* source)
{
    return DEVICE_UnRegisterDeviceSource(source) != 0;
}

void CLumoraSourceProvider::AddStreamReceive(CStreamSource* source, IDataReceiver* receiver, int reTimeKey)
{
    DEVICE_AddStreamReceive(source, receiver, reTimeKey);
}

void CLumoraSourceProvider::RemoveStreamReceive(CStreamSource* source, IDataReceiver* receiver, int reTimeKey)
{
    // Takes the same three values as the matching add, so the caller has to remember the key used
    // then.
    DEVICE_RemoveStreamReceive(source, receiver, reTimeKey);
}

void CLumoraSourceProvider::ClearSource()
{
    DEVICE_ClearSrouce();
}
