#include <gtest/gtest.h>

#include <dlfcn.h>

// liblumora.so exports its interface and nothing else.
TEST(LumoraExport, OnlyTheInterfaceIsVisible)
{
    void* lib = dlopen(LUMORA_SO_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    const char* exported[] = {
        "_ZTI13IDataReceiver",                         // typeinfo: the application derives from it
        "_ZN13IDataReceiverC2Ev",                      // constructor
        "_ZN13IDataReceiveraSERKS_",                   // assignment
        "_ZN13CStreamSource9SendFrameEPK8CAVFrame",
        "_ZN13CStreamSource17AddStreamReceiverEP13IDataReceiveri",
        "_ZN13CStreamSource20RemoveStreamReceiverEP13IDataReceiveri",
        "_ZTV8CAVFrame",
    };
    for (const char* name : exported)
        EXPECT_NE(dlsym(lib, name), nullptr) << name;
    const char* hidden[] = {
        "_ZN21CReTimeAVStreamFilter6FilterEPK8CAVFramei",
        "_ZN15IAVStreamFilter4SendEPK8CAVFrame",
        "_ZN7QVTools15CReadWriteMutex9WriteLockEb",
    };
    for (const char* name : hidden)
        EXPECT_EQ(dlsym(lib, name), nullptr) << name;
    dlclose(lib);
}
