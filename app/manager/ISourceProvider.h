#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "app/manager/RegisteredSource.h"
#include "provider/DeviceFunctions.h"

class IDataReceiver;

// What the manager needs of the video source provider: the DEVICE_* functions and the
// construction of sources with their login records. Texts are UTF-8.
class ISourceProvider {
public:
    using DisconnectCallback = UserDisConnectCallback;

    virtual ~ISourceProvider() = default;

    // Returns once no call of the previous callback is running.
    virtual void RegisterUserDisConnect(DisconnectCallback callback) = 0;
    virtual std::unique_ptr<RegisteredSource> BuildDeviceSource(const std::string& deviceIp, uint16_t devicePort,
                                                                const std::string& userName,
                                                                const std::string& password, int channelID) = 0;
    virtual std::unique_ptr<RegisteredSource> BuildFileSource(const std::string& filePath, bool loadIntoMemory) = 0;
    // Opens the file or logs in and starts the source's engine; may take seconds.
    virtual bool RegisterDeviceSource(RegisteredSource& source) = 0;
    virtual bool UnRegisterDeviceSource(CStreamSource* source) = 0;
    virtual void AddStreamReceive(CStreamSource* source, IDataReceiver* receiver, int reTimeKey) = 0;
    virtual void RemoveStreamReceive(CStreamSource* source, IDataReceiver* receiver, int reTimeKey) = 0;
    // Stops every engine and logs every source out; frees nothing.
    virtual void ClearSource() = 0;
};
