/*
 * Declares the adapter through which the manager reaches the stream library, so that the manager
 * depends on the interface alone and tests can put another provider in its place.
 */
#pragma once
#include "app/manager/ISourceProvider.h"

// The program's provider: liblumora.so's DEVICE_* functions and exported source classes.
class CLumoraSourceProvider : public ISourceProvider {
public:
    // The manager also passes null, to end the callbacks at shutdown.
    void RegisterUserDisConnect(DisconnectCallback callback) override;
    std::unique_ptr<RegisteredSource> BuildDeviceSource(const std::string& deviceIp, uint16_t devicePort,
                                                        const std::string& userName, const std::string& password,
                                                        int channelID) override;
    // Ownership goes to the caller, who registers the result in a separate step.
    std::unique_ptr<RegisteredSource> BuildFileSource(const std::string& filePath, bool loadIntoMemory) override;
    bool RegisterDeviceSource(RegisteredSource& source) override;
    bool UnRegisterDeviceSource(CStreamSource* source) override;
    void AddStreamReceive(CStreamSource* source, IDataReceiver* receiver, int reTimeKey) override;
    void RemoveStreamReceive(CStreamSource* source, IDataReceiver* receiver, int reTimeKey) override;
    void ClearSource() override;
};
