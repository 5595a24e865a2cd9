#include "device/modules/CRealPlayMdl.h"

#include <memory>
#include <new>

#include "device/media/CChannel.h"
#include "device/routing/CCmdDealMdl.h"
#include "device/connections/CDataCenter.h"
#include "device/CDevice.h"
#include "device/routing/CInnerWorkStream.h"
#include "protocol/messages/CRepRealPlay.h"
#include "protocol/messages/CReqRealPlay.h"
#include "protocol/PduHeader.h"

namespace {

constexpr int kMapChannels = 16;

} // namespace

int CRealPlayMdl::OnRealPlay(CRefPtr<CInnerWorkStream> item)
{
    CCmdDealMdl* router = m_device->CmdDeal();
    auto* request = item ? dynamic_cast<CReqRealPlay*>(item->request.message.get()) : nullptr;
    if (request && item->request.code == PDU_CODE_REALPLAY) {
        CDataCenter* center = m_device->DataCenter();
        std::unique_ptr<CRepRealPlay> reply(new (std::nothrow) CRepRealPlay);
        if (reply) {
            reply->result = 0;
            reply->transactionId = request->transactionId;
            reply->version = uint8_t(center ? center->ProtocolVersion() : CDataCenter::kProtocolVersion);
            // Below version 6 this encodes to nothing, so the router sends nothing.
            item->SetReply(std::move(reply));
        }
        const uint32_t key = item->connectionKey;
        if (m_device->ChannelCount() <= kMapChannels) {
            ApplyChannelMap(request->channelMap, key);
        } else {
            CChannel* channel = m_device->GetChannel(request->channel);
            if (!channel)
                return -1;
            if (request->start)
                channel->AddSubscriber(request->channel, key);
            else
                channel->RemoveSubscriber(key, request->channel);
        }
    }
    return router ? router->DealCmd(item) : -1;
}

void CRealPlayMdl::ApplyChannelMap(const uint8_t* map, uint32_t key)
{
    const int count = m_device->ChannelCount();
    for (int i = 0; i < count && i < kMapChannels; ++i) {
        CChannel* channel = m_device->GetChannel(i);
        if (!channel)
            continue;
        if (map[i] == 1)
            channel->AddSubscriber(i + 1, key);
        else if (map[i] == 0)
            channel->RemoveSubscriber(key, i + 1);
    }
}
