#pragma once
#include <cstdint>

#include "tools/CAutoBuffer.h"

class CDevice;
class CInnerWorkStream;

// The request router: a fresh item is routed to its group's module and then to the
// reply sender; every handler passes the item back here to go on.
class CCmdDealMdl {
public:
    explicit CCmdDealMdl(CDevice* device) : m_device(device) {}
    virtual ~CCmdDealMdl() = default;

    // Always -1; nobody uses the value.
    int DealCmd(CRefPtr<CInnerWorkStream> item);

    // The route module of a request group, 0 for a group without one.
    static int ModuleForGroup(uint32_t group);
    // What a connection that has not logged in may ask: login, sub-login, keep-alive.
    static bool AllowedBeforeLogin(uint32_t group, uint32_t code);

private:
    void Dispatch(int moduleId, const CRefPtr<CInnerWorkStream>& item);

    CDevice* const m_device;
};
