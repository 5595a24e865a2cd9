/*
 * Answers the clients' connection, configuration and channel-name requests. OnRequest picks a
 * handler by the request code; the handler casts the message to the type it expects, builds a
 * reply and attaches it to the work item. OnRequest then hands the item to the router whether or
 * not a reply was attached. The handlers' results are ignored, and they return 0 even when they
 * could build nothing, so an item without a reply is the only trace of that.
 */
#include "device/modules/CConfigMdl.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "device/routing/CCmdDealMdl.h"
#include "device/connections/CDataCenter.h"
#include "device/CDevice.h"
#include "device/routing/CInnerWorkStream.h"
#include "device/transport/CTcpSocket.h"
#include "protocol/messages/CEthernetConfig.h"
#include "protocol/messages/CNetConfig.h"
#include "protocol/messages/CNewConfigSetting.h"
#include "protocol/messages/CRepAddConn.h"
#include "protocol/messages/CRepChannelInfo.h"
#include "protocol/messages/CRepDelConn.h"
#include "protocol/messages/CRepQueryConfig.h"
#include "protocol/messages/CReqAddConn.h"
#include "protocol/messages/CReqChannelInfo.h"
#include "protocol/messages/CReqDelConn.h"
#include "protocol/messages/CReqQueryConfig.h"
#include "protocol/messages/CWorkSheetConfig.h"
#include "protocol/PduHeader.h"

namespace {

// Shared by every device of the process and never reset, so no two AddObject replies
// carry the same number.
std::atomic<int32_t> g_connectionObjects{100};

// The configuration record's parts as the query sends them.
constexpr int kNewConfigOffset = 0;
constexpr int kNewConfigSize = 180;
constexpr int kColourConfigOffset = 180;
constexpr int kColourConfigSize = 40;
// The two parts must fill the record exactly, 180 + 40 = 220 bytes, which keeps the slices copied
// for config types 126 and 127 inside it.
static_assert(kColourConfigOffset + kColourConfigSize == DeviceConfigBlock::kSize);

// Bodies made here come from malloc or calloc, and what the builders' Encode returns is released
// the same way, so Encode must hand over memory that free accepts.
struct FreeDeleter {
    void operator()(unsigned char* p) const { std::free(p); }
};
using Body = std::unique_ptr<unsigned char, FreeDeleter>;

// Lays the copies end to end: a 40-byte slice copied 3 times gives 120 bytes, with copies at 0, 40
// and 80. *length is written only on success, so the caller sets it to 0 first. The total must fit
// an int.
Body Repeated(const uint8_t* slice, int sliceSize, int copies, int* length)
{
    Body body(static_cast<unsigned char*>(std::malloc(size_t(sliceSize) * size_t(copies))));
    if (!body)
        return body;
    for (int i = 0; i < copies; ++i)
        std::memcpy(body.get() + size_t(i) * size_t(sliceSize), slice, size_t(sliceSize));
    *length = sliceSize * copies;
    return body;
}

// Takes ownership of the encoded block. As in Repeated, *length stays untouched when there is no
// block.
template <class Builder>
Body Built(Builder&& builder, int* length)
{
    int n = 0;
    Body body(builder.Encode(&n));
    if (body)
        *length = n;
    return body;
}

// The address a client reached this connection on: what a device bound to any address
// must announce.
std::string LocalAddressOf(const CTcpSocket* connection)
{
    if (!connection)
        return {};
    sockaddr_in local{};
    socklen_t size = sizeof local;
    // An empty result means the address could not be found, and the caller then keeps the text it
    // had.
    if (getsockname(connection->GetSocket(), reinterpret_cast<sockaddr*>(&local), &size) != 0)
        return {};
    char text[INET_ADDRSTRLEN] = {};
    return inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) ? text : std::string();
}

} // namespace

int32_t CConfigMdl::LastConnectionId()
{
    // The number given out last by any device of the process, or 100 before the first one.
    return g_connectionObjects.load();
}

int CConfigMdl::OnRequest(CRefPtr<CInnerWorkStream> item)
{
    if (!item)
        return -1;
    switch (item->request.code) {
    case PDU_CODE_ADD_CONN:
        OnAddConn(item.get());
        break;
    case PDU_CODE_DEL_CONN:
        OnDelConn(item.get());
        break;
    case PDU_CODE_QUERY_CONFIG:
        OnQueryConfig(item.get());
        break;
    case PDU_CODE_CHANNEL_INFO:
        OnChannelInfo(item.get());
        break;
    // Other codes get no reply here but still go on to the router.
    default:
        break;
    }
    CCmdDealMdl* router = m_device->CmdDeal();
    return router ? router->DealCmd(item) : -1;
}

// Only replies with an address, a port and a fresh number; no connection is created or recorded
// here.
int CConfigMdl::OnAddConn(CInnerWorkStream* item)
{
    auto* request = dynamic_cast<CReqAddConn*>(item->request.message.get());
    // Allocates only when the cast succeeded, so the one null test below covers both a message of
    // another type and a lack of memory. The other handlers begin the same way.
    std::unique_ptr<CRepAddConn> reply(request ? new (std::nothrow) CRepAddConn : nullptr);
    if (!reply)
        return 0;
    reply->result = 0;
    reply->transactionId = request->transactionId;
    std::string ip = m_device->IpText();
    // A device bound to any address has no usable address of its own to announce, so the local end
    // of the client's connection replaces it. If that lookup fails, the device's own text is sent
    // unchanged.
    if (ip.empty() || ip == "0.0.0.0") {
        const std::string local = LocalAddressOf(item->origin);
        if (!local.empty())
            ip = local;
    }
    // snprintf cuts text that is too long for the field and still ends it with a zero.
    std::snprintf(reply->ip, sizeof reply->ip, "%s", ip.c_str());
    // The device's own port: several devices share an address on consecutive ports.
    reply->port = m_device->Port();
    // fetch_add returns the old value, so the first reply carries 101. Loading the counter again
    // instead could pick up a number that another device has just taken.
    reply->connectionId = g_connectionObjects.fetch_add(1) + 1;
    item->SetReply(std::move(reply));
    return 0;
}

int CConfigMdl::OnDelConn(CInnerWorkStream* item)
{
    auto* request = dynamic_cast<CReqDelConn*>(item->request.message.get());
    std::unique_ptr<CRepDelConn> reply(request ? new (std::nothrow) CRepDelConn : nullptr);
    if (!reply)
        return 0;
    reply->result = 0;
    reply->transactionId = request->transactionId;
    const int connectionId = request->connectionId;
    item->SetReply(std::move(reply));
    // Answered "OK" whether or not such a sub-connection exists.
    if (CDataCenter* center = m_device->DataCenter())
        center->OnDelConn(item->connectionKey, connectionId);
    return 0;
}

int CConfigMdl::OnQueryConfig(CInnerWorkStream* item)
{
    auto* request = dynamic_cast<CReqQueryConfig*>(item->request.message.get());
    std::unique_ptr<CRepQueryConfig> reply(request ? new (std::nothrow) CRepQueryConfig : nullptr);
    if (!reply)
        return 0;
    reply->configType = request->configType;
    reply->byte17 = request->byte17;
    reply->byte18 = request->byte18;
    reply->byte24 = request->byte24;
    reply->status = 0;

    Body body;
    int length = 0;
    const uint8_t* block = m_device->ConfigBlock.bytes;
    // Each case leaves its block in `body` and its size in `length`. Both start out empty, so a
    // case that obtains no memory yields a reply with length 0.
    switch (request->configType) {
    case 0:
        // calloc zeroes the block, so only byte 13 has to be set.
        body.reset(static_cast<unsigned char*>(std::calloc(22, 1)));
        if (body) {
            body.get()[13] = 1;
            length = 22;
        }
        break;
    case 2: {
        CNetConfig builder;
        body = Built(builder, &length);
        break;
    }
    case 39: {
        CEthernetConfig builder;
        // The byte echoed in the reply also selects the mode of the block that is built.
        builder.mode = request->byte24;
        body = Built(builder, &length);
        break;
    }
    case 123: {
        CNewConfigSetting builder;
        body = Built(builder, &length);
        break;
    }
    case 125: {
        CWorkSheetConfig builder;
        body = Built(builder, &length);
        break;
    }
    case 126:
        // Every channel slot reports the same record, whatever the channel count.
        body = Repeated(block + kColourConfigOffset, kColourConfigSize, kConfigSlots, &length);
        break;
    case 127:
        // Uses the other part of the record: copies of the first 180 bytes, each starting 180
        // bytes after the one before.
        body = Repeated(block + kNewConfigOffset, kNewConfigSize, kConfigSlots, &length);
        break;
    case 133: {
        static constexpr char kAuto[] = "1:Auto";
        body.reset(static_cast<unsigned char*>(std::malloc(sizeof kAuto)));
        if (body) {
            // sizeof counts the terminating zero, so 7 bytes are sent for the 6 characters.
            std::memcpy(body.get(), kAuto, sizeof kAuto);
            length = int(sizeof kAuto);
        }
        break;
    }
    default:
        // A type without a case above is answered with status 2 and no body.
        reply->status = 2;
        break;
    }
    reply->body = body.get();
    reply->bodyLength = body ? length : 0;
    // Ownership moves to the item on the next line, so this raw pointer is kept to reach the reply
    // afterwards. The reply lives on with the item while `body` is freed on return, so its
    // borrowed pointer must be cleared.
    CRepQueryConfig* sent = reply.get();
    item->SetReply(std::move(reply)); // copies the body, freed on return
    sent->body = nullptr;
    return 0;
}

int CConfigMdl::OnChannelInfo(CInnerWorkStream* item)
{
    auto* request = dynamic_cast<CReqChannelInfo*>(item->request.message.get());
    std::unique_ptr<CRepChannelInfo> reply(request ? new (std::nothrow) CRepChannelInfo : nullptr);
    if (!reply)
        return 0;
    reply->type = request->type;
    reply->subByte = 0;
    // Channel0&&Channel1&&...; a device without channels sends the empty text.
    std::string names;
    for (int i = 0; i < m_device->ChannelCount(); ++i) {
        if (i > 0)
            names += "&&";
        names += "Channel" + std::to_string(i);
    }
    // Borrowed from the local string, which ends with this method, so the pointer is cleared again
    // once SetReply has taken its copy.
    reply->channelNames = names.c_str();
    CRepChannelInfo* sent = reply.get();
    item->SetReply(std::move(reply)); // copies the text
    sent->channelNames = nullptr;
    return 0;
}
