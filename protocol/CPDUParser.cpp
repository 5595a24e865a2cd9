/*
 * Turns a group's code into a concrete message object. Each group method maps the code to a class,
 * and Create allocates that class, stores it in created_ and runs its Decode on the raw message.
 * The object stays in created_ until TakeCreated moves it out or the next Create replaces it.
 * Codes must match the pairs in the route tables of CCmdParser, so a new message needs a route
 * there and a case here.
 */
#include "protocol/CPDUParser.h"

#include <new>

#include "protocol/messages/CRepAddConn.h"
#include "protocol/messages/CRepDelConn.h"
#include "protocol/messages/CRepKeeplive.h"
#include "protocol/messages/CRepLogin.h"
#include "protocol/messages/CRepLogout.h"
#include "protocol/messages/CRepPausePlay.h"
#include "protocol/messages/CRepPlayBack.h"
#include "protocol/messages/CRepPlayBackData.h"
#include "protocol/messages/CRepRealPlay.h"
#include "protocol/messages/CRepRealPlayData.h"
#include "protocol/messages/CRepSeekPlay.h"
#include "protocol/messages/CRepSubLogin.h"
#include "protocol/messages/CReqAddConn.h"
#include "protocol/messages/CReqAlarm.h"
#include "protocol/messages/CReqChannelInfo.h"
#include "protocol/messages/CReqDelConn.h"
#include "protocol/messages/CReqKeeplive.h"
#include "protocol/messages/CReqLogin.h"
#include "protocol/messages/CReqLogout.h"
#include "protocol/messages/CReqMediaCapInfo.h"
#include "protocol/messages/CReqPausePlay.h"
#include "protocol/messages/CReqPlayBack.h"
#include "protocol/messages/CReqQueryConfig.h"
#include "protocol/messages/CReqRealPlay.h"
#include "protocol/messages/CReqSearch.h"
#include "protocol/messages/CReqSeekPlay.h"
#include "protocol/messages/CReqSubLogin.h"
#include "protocol/messages/CReqSysInfo.h"
#include "protocol/messages/CReqUserAccount.h"
#include "protocol/PduHeader.h"

template <class T>
int CPDUParser::Create(unsigned char* message, int length)
{
    // Dropped first, so a failed allocation leaves created_ empty instead of holding the previous
    // message.
    created_.reset();
    // nothrow gives null when memory for the object runs out, which becomes -1 instead of an
    // exception.
    T* object = new (std::nothrow) T;
    if (!object)
        return -1;
    // Owned before Decode runs, so the object is kept, and later freed, whatever Decode returns.
    created_.reset(object);
    return object->Decode(message, length);
}

int CPDUParser::CreateLoginPDU(int code, unsigned char* message, int length)
{
    // The cast undoes COperation's conversion to int; the codes all lie below 0x80000000, so the
    // value survives both ways.
    switch (uint32_t(code)) {
    case PDU_CODE_LOGIN:
        return Create<CReqLogin>(message, length);
    case PDU_CODE_LOGIN_REPLY:
        return Create<CRepLogin>(message, length);
    case PDU_CODE_LOGOUT:
        return Create<CReqLogout>(message, length);
    case PDU_CODE_LOGOUT_REPLY:
        return Create<CRepLogout>(message, length);
    case PDU_CODE_SUBLOGIN:
        return Create<CReqSubLogin>(message, length);
    case PDU_CODE_SUBLOGIN_REPLY:
        return Create<CRepSubLogin>(message, length);
    case PDU_CODE_KEEPALIVE:
        return Create<CReqKeeplive>(message, length);
    case PDU_CODE_KEEPALIVE_REPLY:
        return Create<CRepKeeplive>(message, length);
    // PDU_CODE_SUBLOGOUT and its reply end up here, and created_ is left as it was.
    default:
        return -1;
    }
}

int CPDUParser::CreateRealPlayPDU(int code, unsigned char* message, int length)
{
    // The reply code comes only from the text routes, the data code only from command 0xBC.
    switch (uint32_t(code)) {
    case PDU_CODE_REALPLAY:
        return Create<CReqRealPlay>(message, length);
    case PDU_CODE_REALPLAY_REPLY:
        return Create<CRepRealPlay>(message, length);
    case PDU_CODE_REALPLAY_DATA:
        return Create<CRepRealPlayData>(message, length);
    default:
        return -1;
    }
}

int CPDUParser::CreatePlayBackPDU(int code, unsigned char* message, int length)
{
    switch (uint32_t(code)) {
    case PDU_CODE_PLAYBACK:
        return Create<CReqPlayBack>(message, length);
    case PDU_CODE_PLAYBACK_REPLY:
        return Create<CRepPlayBack>(message, length);
    case PDU_CODE_PLAYBACK_DATA:
        return Create<CRepPlayBackData>(message, length);
    // Seek and pause requests have odd codes (0x20005, 0x20007) and their replies even ones, so
    // parity can't tell a request from a reply in this group.
    case PDU_CODE_SEEK:
        return Create<CReqSeekPlay>(message, length);
    case PDU_CODE_SEEK_REPLY:
        return Create<CRepSeekPlay>(message, length);
    case PDU_CODE_PAUSE:
        return Create<CReqPausePlay>(message, length);
    case PDU_CODE_PAUSE_REPLY:
        return Create<CRepPausePlay>(message, length);
    default:
        return -1;
    }
}

int CPDUParser::CreateAlarmPDU(int code, unsigned char* message, int length)
{
    return uint32_t(code) == PDU_CODE_ALARM ? Create<CReqAlarm>(message, length) : -1;
}

int CPDUParser::CreateSearchPDU(int code, unsigned char* message, int length)
{
    return uint32_t(code) == PDU_CODE_SEARCH ? Create<CReqSearch>(message, length) : -1;
}

int CPDUParser::CreateConfigPDU(int code, unsigned char* message, int length)
{
    // The connection codes come only from text routes; the query and channel codes come only from
    // commands 0xA3 and 0xA8.
    switch (uint32_t(code)) {
    case PDU_CODE_ADD_CONN:
        return Create<CReqAddConn>(message, length);
    case PDU_CODE_ADD_CONN_REPLY:
        return Create<CRepAddConn>(message, length);
    case PDU_CODE_DEL_CONN:
        return Create<CReqDelConn>(message, length);
    case PDU_CODE_DEL_CONN_REPLY:
        return Create<CRepDelConn>(message, length);
    case PDU_CODE_QUERY_CONFIG:
        return Create<CReqQueryConfig>(message, length);
    case PDU_CODE_CHANNEL_INFO:
        return Create<CReqChannelInfo>(message, length);
    default:
        return -1;
    }
}

int CPDUParser::CreateSysInfoPDU(int code, unsigned char* message, int length)
{
    switch (uint32_t(code)) {
    case PDU_CODE_SYSINFO:
        return Create<CReqSysInfo>(message, length);
    // Its code, 0xD0002, has a different upper half from the group's 0xB0001, so a group can't be
    // derived from a code.
    case PDU_CODE_MEDIA_CAP:
        return Create<CReqMediaCapInfo>(message, length);
    default:
        return -1;
    }
}

int CPDUParser::CreateUserPDU(int code, unsigned char* message, int length)
{
    return uint32_t(code) == PDU_CODE_USER_ACCOUNT ? Create<CReqUserAccount>(message, length) : -1;
}
