#pragma once
#include <memory>

#include "provider/CStreamSource.h"
#include "provider/LoginInfor.h"

// One video source as the manager holds it: its login record and the source object,
// built together and freed together (the record first).
struct RegisteredSource {
    RegisteredSource() = default;
    RegisteredSource(std::unique_ptr<LoginInfor> l, std::unique_ptr<CStreamSource> s)
        : login(std::move(l)), source(std::move(s))
    {
    }
    RegisteredSource(const RegisteredSource&) = delete;
    RegisteredSource& operator=(const RegisteredSource&) = delete;
    ~RegisteredSource()
    {
        login.reset();
        source.reset();
    }

    std::unique_ptr<LoginInfor> login;
    std::unique_ptr<CStreamSource> source;
};
