#include "device/modules/CSysInfoMdl.h"

#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>

#include "device/routing/CCmdDealMdl.h"
#include "device/CDevice.h"
#include "device/routing/CInnerWorkStream.h"
#include "protocol/messages/CRepMediaCapInfo.h"
#include "protocol/messages/CRepSysInfo.h"
#include "protocol/messages/CReqMediaCapInfo.h"
#include "protocol/messages/CReqSysInfo.h"
#include "protocol/PduHeader.h"
#include "tools/ByteOrder.h"

namespace {

constexpr uint32_t kBuildTime = 0x70421041;   // 2028-01-01 01:01:01
constexpr uint32_t kRecordStart = 0x74CA3377; // 2029-03-05 03:13:55
constexpr uint32_t kRecordEnd = 0x74CA4377;   // 2029-03-05 04:13:55

void PutWords(uint8_t* out, std::initializer_list<uint32_t> words)
{
    for (uint32_t word : words) {
        putU32(out, word);
        out += 4;
    }
}

} // namespace

CSysInfoMdl::CSysInfoMdl(CDevice* device) : m_device(device)
{
    uint8_t* r = m_general.data();
    r[0] = 2;
    r[1] = 'B';
    r[2] = '1';
    r[3] = 'A';
    PutWords(r + 4, {10, 0, 1, kBuildTime, kBuildTime, 1, 1, 100, 1, 0});

    r = m_product.data();
    r[0] = r[1] = '0';
    r[2] = 8;
    std::memset(r + 3, 1, 8);
    r[11] = '0';
    putU16(r + 12, 2013);
    r[14] = 1;
    r[15] = 12;
    r[16] = r[17] = r[18] = '0';
    r[19] = '1';
    r[20] = '2';
    r[21] = '3';
    r[30] = 'N';

    PutWords(m_disk.data(), {2, 1});
    PutWords(m_record.data(), {1, 1, 1, kRecordStart, kRecordEnd, 0, kRecordStart, kRecordEnd, 8888, 88, 0, 0});
}

int CSysInfoMdl::OnRequest(CRefPtr<CInnerWorkStream> item)
{
    if (!item)
        return -1;
    if (item->request.code == PDU_CODE_MEDIA_CAP)
        AnswerMediaCap(item.get());
    else
        AnswerSysInfo(item.get());
    CCmdDealMdl* router = m_device->CmdDeal();
    return router ? router->DealCmd(item) : -1;
}

void CSysInfoMdl::AnswerMediaCap(CInnerWorkStream* item)
{
    auto* request = dynamic_cast<CReqMediaCapInfo*>(item->request.message.get());
    std::unique_ptr<CRepMediaCapInfo> reply(new (std::nothrow) CRepMediaCapInfo);
    if (!request || !reply)
        return;
    reply->status = 0;
    reply->subCommand = request->subCommand;
    reply->body = m_mediaCap.data();
    reply->bodyLength = int32_t(m_mediaCap.size());
    item->SetReply(std::move(reply));
}

void CSysInfoMdl::AnswerSysInfo(CInnerWorkStream* item)
{
    auto* request = dynamic_cast<CReqSysInfo*>(item->request.message.get());
    std::unique_ptr<CRepSysInfo> reply(new (std::nothrow) CRepSysInfo);
    if (!request || !reply)
        return;
    reply->infoType = request->infoType;
    reply->value = kValue;
    reply->status = 0;

    // Bodies built for this request only; the reply's encoder copies them.
    std::array<uint8_t, 32> product;
    uint8_t assembled[144 + 2 * 48];
    char text[32] = {};
    auto setText = [&](const char* value) {
        std::strncpy(text, value, sizeof text - 1);
        reply->body = reinterpret_cast<const uint8_t*>(text);
        reply->bodyLength = int32_t(sizeof text);
    };
    switch (request->infoType) {
    case 0:
        reply->body = m_general.data();
        reply->bodyLength = int32_t(m_general.size());
        break;
    case 1:
        // A copy per request: workers answer in parallel, the shared record stays as built.
        product = m_product;
        product[2] = uint8_t(m_device->ChannelCount());
        reply->body = product.data();
        reply->bodyLength = int32_t(product.size());
        break;
    case 2:
        std::memcpy(assembled, m_disk.data(), m_disk.size());
        std::memcpy(assembled + 144, m_record.data(), m_record.size());
        std::memcpy(assembled + 144 + 48, m_record.data(), m_record.size());
        reply->body = assembled;
        reply->bodyLength = int32_t(sizeof assembled);
        break;
    case 3:
        reply->body = m_disk.data();
        reply->bodyLength = int32_t(m_disk.size());
        break;
    case 7:
        setText("111111111111");
        break;
    case 8:
        setText("12345");
        break;
    case 11:
        setText("N5");
        break;
    default:
        reply->status = 2; // no answer; type 26 still carries the encoder's function list
        break;
    }
    CRepSysInfo* sent = reply.get();
    item->SetReply(std::move(reply)); // copies the body
    sent->body = nullptr;
    sent->bodyLength = 0;
}
