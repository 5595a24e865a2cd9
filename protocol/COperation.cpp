/*
 * Runs one message through two stages: the classifier finds group and code, then the factory
 * method for that group creates and decodes the object, which ends up in message.
 */
#include "protocol/COperation.h"

#include "protocol/PduHeader.h"

int COperation::Parse(unsigned char* data, int length, int acceptBinarySubLogin)
{
    // A reused operation behaves as a fresh one.
    group = 0;
    code = 0;
    message.reset();
    // Classify leaves these alone for an unrecognised message, so stale values would route it like
    // the previous one.
    classifier.group = 0;
    classifier.code = 0;
    if (classifier.Classify(data, length, acceptBinarySubLogin) == 0)
        return -1;
    group = classifier.group;
    code = classifier.code;
    const int c = int(code);
    int result = -1;
    switch (group) {
    case PDU_GROUP_SESSION:
        result = factory.CreateLoginPDU(c, data, length);
        break;
    case PDU_GROUP_REALPLAY:
        result = factory.CreateRealPlayPDU(c, data, length);
        break;
    case PDU_GROUP_PLAYBACK:
        result = factory.CreatePlayBackPDU(c, data, length);
        break;
    case PDU_GROUP_ALARM:
        result = factory.CreateAlarmPDU(c, data, length);
        break;
    case PDU_GROUP_SEARCH:
        result = factory.CreateSearchPDU(c, data, length);
        break;
    case PDU_GROUP_CONFIG:
        result = factory.CreateConfigPDU(c, data, length);
        break;
    case PDU_GROUP_SYSINFO:
        result = factory.CreateSysInfoPDU(c, data, length);
        break;
    case PDU_GROUP_USER:
        result = factory.CreateUserPDU(c, data, length);
        break;
    default:
        return -1;
    }
    // Taken whatever the result, so message is null after a rejected code but holds the object if
    // its Decode failed.
    message = factory.TakeCreated();
    return result;
}
