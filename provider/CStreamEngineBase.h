#pragma once

class CStreamSource;

// What produces a source's frames: the file engine or the live engine. Owned by its
// source, which destroys it before anything else of itself.
class CStreamEngineBase {
public:
    CStreamEngineBase() = default;
    CStreamEngineBase(const CStreamEngineBase&) = delete;
    CStreamEngineBase& operator=(const CStreamEngineBase&) = delete;
    virtual ~CStreamEngineBase();

    virtual bool Start(CStreamSource* source) = 0;
    virtual bool Stop() = 0;
};
