#include "provider/NetSdkSeam.h"

namespace {

// The live-source layer puts its SDK initialisation and live Login / LoginOut here.
NetSdkSeam g_seam{};

} // namespace

const NetSdkSeam& GetNetSdkSeam()
{
    return g_seam;
}

void SetNetSdkSeam(const NetSdkSeam& seam)
{
    g_seam = seam;
}
