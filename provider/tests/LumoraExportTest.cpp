/*
 * Loads liblumora.so at run time and asks the dynamic linker for names, so it tests the built
 * library rather than its headers. Names a program needs must be found, internal ones must not,
 * and the shared tools must be found but come from another module. Lookups use mangled names, so
 * changing a signature in the interface breaks this test as well as programs already linked.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

// liblumora.so exports its interface and nothing else.
TEST(LumoraExport, OnlyTheInterfaceIsVisible)
{
    // RTLD_NOW resolves all function references here, so an unmet dependency fails at once with
    // the text from dlerror and not at some later call.
    void* lib = dlopen(LUMORA_SO_PATH, RTLD_NOW | RTLD_LOCAL);
    // Must stop the test: with glibc a null handle means the default search scope, and the lookups
    // below would then search the whole program.
    ASSERT_NE(lib, nullptr) << dlerror();
    const char* exported[] = {
        "_ZTI13IDataReceiver",                         // typeinfo: the application derives from it
        "_ZN13IDataReceiverC2Ev",                      // constructor
        "_ZN13IDataReceiveraSERKS_",                   // assignment
        "_ZN13CStreamSource9SendFrameEPK8CAVFrame",
        "_ZN13CStreamSource17AddStreamReceiverEP13IDataReceiveri",
        "_ZN13CStreamSource20RemoveStreamReceiverEP13IDataReceiveri",
        "_ZTV8CAVFrame",
        // The records' identity: Login's type check must see the program's records.
        "_ZTI10LoginInfor",
        "_ZTI16LoginDeviceInfor",
        "_ZTI14LoginFileInfor",
        "_ZN17CLiveStreamSourceC1Ev",
        "_ZN17CLiveStreamSourceD1Ev",
        "_ZN17CLiveStreamSource5LoginEP10LoginInfor",
        "_ZN17CLiveStreamSource8LoginOutEv",
        "_ZTV17CLiveStreamSource",
        "_ZN17CFileStreamSourceC1Ev",
        "_ZN17CFileStreamSourceD1Ev",
        "_ZN17CFileStreamSource5LoginEP10LoginInfor",
        "_ZN17CFileStreamSource8LoginOutEv",
        "_ZTV17CFileStreamSource",
    };
    for (const char* name : exported)
        EXPECT_NE(dlsym(lib, name), nullptr) << name;
    // dlsym also searches the libraries that the handle depends on, so null means that none of
    // them exports the name either.
    const char* hidden[] = {
        "_ZN21CReTimeAVStreamFilter6FilterEPK8CAVFramei",
        "_ZN15IAVStreamFilter4SendEPK8CAVFrame",
        "_Z17GetSourceRegistryv",
        "_ZN15CSourceRegistry6InsertEP13CStreamSource",
        "_Z15OnSdkDisConnectlPKcil",
        "_Z13GetNetSdkSeamv",
        "_ZN17CFileStreamEngine5StartEP13CStreamSource",
        "g_fileEngineSet",
        "_Z10SiftonOpenPKcPP10SiftonFile",
        "_Z16SiftonBuildIndexP10SiftonFileii",
        "_ZN13CFrameIndexer5BuildEimRSt6vectorI12SiftonRecordSaIS1_EE",
    };
    for (const char* name : hidden)
        EXPECT_EQ(dlsym(lib, name), nullptr) << name;
    // The tools, the timer service among them, are not a copy of its own: they come from
    // the one shared tools library of the process.
    Dl_info own{};
    // Takes the load address of liblumora.so from a function it defines, to compare with the
    // tools' below.
    ASSERT_NE(dladdr(dlsym(lib, "DEVICE_IniNetSDK"), &own), 0);
    const char* tools[] = {
        "_Z21OSTimerDefaultServicev",
        "_ZN15COSTimerService5StartEjPFvjPvES0_",
        "_ZN7QVTools15CReadWriteMutex9WriteLockEb",
        "_ZN14CReaperService8InstanceEv",
    };
    for (const char* name : tools) {
        // Finding the name is not enough, since a copy inside liblumora.so would be found too; the
        // load address tells the two apart.
        void* symbol = dlsym(lib, name);
        Dl_info where{};
        ASSERT_NE(symbol, nullptr) << name;
        ASSERT_NE(dladdr(symbol, &where), 0) << name;
        EXPECT_NE(where.dli_fbase, own.dli_fbase) << name << " defined in liblumora.so";
        EXPECT_NE(std::string(where.dli_fname).find("libtw_tools.so"), std::string::npos) << where.dli_fname;
    }
    // The C interface, unmangled.
    const char* functions[] = {
        "DEVICE_IniNetSDK",           "DEVICE_RegisterUserDisConnect", "DEVICE_RegisterDeviceSource",
        "DEVICE_UnRegisterDeviceSource", "DEVICE_AddStreamReceive",   "DEVICE_RemoveStreamReceive",
        "DEVICE_StartEngine",         "DEVICE_StopEngine",             "DEVICE_ClearSrouce",
    };
    for (const char* name : functions)
        EXPECT_NE(dlsym(lib, name), nullptr) << name;
    dlclose(lib);
}
