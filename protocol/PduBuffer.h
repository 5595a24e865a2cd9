#pragma once
// A message encoded into the reference-counted buffer that sockets queue.
#include "tools/CAutoBuffer.h"

class IPDU;

// The whole message in a buffer that adopts the encoded block; null when the message
// encodes nothing or memory runs out.
CRefPtr<CAutoBuffer> EncodeBuffer(IPDU& message);
