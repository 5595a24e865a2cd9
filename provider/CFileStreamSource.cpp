/*
 * Opens the recorded file a login record names, starts an engine on it and registers the source
 * once that engine runs. The descriptor and the record are stored before Start, which is handed
 * this source. Teardown runs the other way: the engine is stopped and destroyed before the
 * descriptor is closed.
 */
#include "provider/CFileStreamSource.h"

#include "provider/CFileStreamEngine.h"
#include "provider/CSourceRegistry.h"
#include "provider/LoginFileInfor.h"
#include "tools/DebugOutput.h"
#include "tools/RegularFile.h"

#include <unistd.h>

CFileStreamSource::CFileStreamSource() = default;

CFileStreamSource::~CFileStreamSource()
{
    ReleaseEngine();
    LoginOut();
}

long CFileStreamSource::Login(LoginInfor* login)
{
    if (engine_) {
        // A second engine would pump into this source beside the first for ever.
        DebugOutput("Start File Engine Faild! the source is already logged in\n");
        return 0;
    }
    auto* record = dynamic_cast<LoginFileInfor*>(login);
    if (record == nullptr) {
        DebugOutput("Start File Engine Faild! not a file login record\n");
        return 0;
    }
    const int fd = OpenRegularFile(record->FilePath.c_str());
    if (fd < 0) {
        DebugOutput("Start File Engine Faild! 0\n");
        return 0;
    }
    fd_ = fd;
    try {
        engine_ = std::make_unique<CFileStreamEngine>();
        login_ = record;
        if (engine_->Start(this)) {
            // Registered only after a successful Start. Should Insert throw, the catch leads to
            // the same cleanup as a refused Start.
            GetSourceRegistry().Insert(this);
            return 1;
        }
    } catch (...) {
        DebugOutput("Start File Engine Faild! out of memory\n");
    }
    // The application frees a source whose Login failed without LoginOut: leave nothing
    // open or allocated.
    engine_.reset();
    login_ = nullptr;
    LoginOut();
    return 0;
}

bool CFileStreamSource::LoginOut()
{
    // A second call finds -1, so the destructor may follow an explicit LoginOut.
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    return true;
}
