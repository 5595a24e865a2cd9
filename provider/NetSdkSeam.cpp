#include "provider/NetSdkSeam.h"

#include "provider/ZadizuriSeam.h"

namespace {

// libzadizuri.so and the live engine; tests put a fake SDK here.
NetSdkSeam g_seam = ZadizuriSeam();

} // namespace

const NetSdkSeam& GetNetSdkSeam()
{
    return g_seam;
}

void SetNetSdkSeam(const NetSdkSeam& seam)
{
    g_seam = seam;
}
