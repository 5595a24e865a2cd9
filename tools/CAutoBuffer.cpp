/*
 * Owns one heap block and its size; each way of filling it first frees the block held before, so
 * the new data must not point into that block.
 */
#include "tools/CAutoBuffer.h"

#include <cstdlib>
#include <cstring>

CAutoBuffer::~CAutoBuffer() { Free(); }

void CAutoBuffer::Free()
{
    std::free(data_);
    data_ = nullptr;
    size_ = 0;
}

int CAutoBuffer::Attach(int size, void* data)
{
    Free();
    if (size < 0)
        return 0;
    if (data) {
        data_ = static_cast<uint8_t*>(data);
    } else {
        // Size 0 still allocates one byte, so a null result can only mean failure.
        data_ = static_cast<uint8_t*>(std::calloc(size_t(size) ? size_t(size) : 1, 1));
        if (!data_)
            return 0;
    }
    size_ = size;
    return 1;
}

int CAutoBuffer::Copy(int size, const void* data)
{
    Free();
    if (size < 0)
        return 0;
    // One byte more for the NUL: size 5 allocates 6, while GetSize reports 5.
    data_ = static_cast<uint8_t*>(std::malloc(size_t(size) + 1));
    if (!data_)
        return 0;
    if (data)
        std::memcpy(data_, data, size_t(size));
    else
        std::memset(data_, 0, size_t(size));
    data_[size] = 0;
    size_ = size;
    return 1;
}

CAutoBuffer* CreateAutoBuffer(int size, void* data, bool copy)
{
    // Nothing is adopted on this path, so `data` stays with the caller.
    if (size <= 0)
        return nullptr;
    auto* buffer = new CAutoBuffer;
    int ok = copy ? buffer->Copy(size, data) : buffer->Attach(size, data);
    if (!ok) {
        delete buffer;
        return nullptr;
    }
    return buffer;
}
