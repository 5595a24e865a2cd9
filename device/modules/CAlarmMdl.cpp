/*
 * Records which connections asked for alarms, answers each request with an echo, and sends later
 * reports to the recorded connections. OnSubscribe takes the device's alarm lock itself, whereas
 * Notify and RemoveSubscriber rely on their caller holding it, since they touch the shared set and
 * the reused report.
 */
#include "device/modules/CAlarmMdl.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "device/routing/CCmdDealMdl.h"
#include "device/connections/CDataCenter.h"
#include "device/CDevice.h"
#include "device/routing/CInnerWorkStream.h"
#include "device/ISubscribeAlarmListener.h"
#include "protocol/messages/CReqAlarm.h"
#include "protocol/PduBuffer.h"
#include "protocol/PduBytes.h"

CAlarmMdl::CAlarmMdl(CDevice* owner, ISubscribeAlarmListener* listener) : m_device(owner), m_listener(listener) {}

int CAlarmMdl::OnSubscribe(CRefPtr<CInnerWorkStream> item)
{
    if (!item)
        return -1;
    auto* request = dynamic_cast<CReqAlarm*>(item->request.message.get());
    if (request) {
        {
            // The listener runs with this non-recursive mutex held, so it must not lock it again.
            // The inner scope ends before the echo is built and routed.
            std::lock_guard<std::mutex> alarm(m_device->AlarmLock());
            m_subscribers.insert({item->connectionKey, item->subId});
            if (m_listener)
                m_listener->OnSubscribeAlarm(request->alarmType, request->operation, request->channels);
        }
        std::unique_ptr<CRepAlarm> echo(new (std::nothrow) CRepAlarm);
        if (echo) {
            echo->channelCount = m_device->ChannelCount();
            echo->alarmType = request->alarmType;
            echo->operation = request->operation;
            item->SetReply(std::move(echo));
        }
    }
    CCmdDealMdl* router = m_device->CmdDeal();
    return router ? router->DealCmd(item) : -1;
}

int CAlarmMdl::Notify(int alarmType, const std::vector<int>& channels)
{
    m_report.channelCount = m_device->ChannelCount();
    m_report.alarmType = alarmType;
    m_report.operation = 2;
    m_report.channels = &channels;
    CRefPtr<CAutoBuffer> buffer = EncodeBuffer(m_report);
    // The report outlives this call but only borrows the caller's vector, so the pointer is
    // cleared once the buffer is encoded.
    m_report.channels = nullptr;
    CDataCenter* center = m_device->DataCenter();
    int result = 0;
    for (const auto& [key, subId] : m_subscribers)
        result = center ? center->SendTo(key, subId, buffer.get()) : -1;
    return result;
}

void CAlarmMdl::RemoveSubscriber(uint32_t connectionKey, int subId)
{
    m_subscribers.erase({connectionKey, subId});
}
