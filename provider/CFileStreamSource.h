#pragma once
#include "provider/CStreamSource.h"

// A source that plays a recorded file in a loop (CFileStreamEngine). Its Login opens the
// file and keeps it open while the source is registered.
class LUMORA_API CFileStreamSource : public CStreamSource {
public:
    CFileStreamSource();
    ~CFileStreamSource() override;

    // `login` must be a LoginFileInfor. 1 once the file is indexed and playing; 0 with a
    // debug line otherwise, the source then as it was built (no file open, no engine).
    long Login(LoginInfor* login) override;
    // Closes the file; true.
    bool LoginOut() override;

    // The open file's descriptor; -1 when none.
    int FileHandle() const { return fd_; }

protected:
    int fd_ = -1;
};
