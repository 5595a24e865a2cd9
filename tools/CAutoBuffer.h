#pragma once
// Reference-counted objects and byte buffers. Every encoded message travels in a
// CAutoBuffer; blocks a buffer adopts come from malloc() and are freed with free().
#include <atomic>
#include <cstdint>
#include <utility>

namespace QVTools {

class IReferable {
public:
    IReferable() = default;
    IReferable(const IReferable&) = delete;
    IReferable& operator=(const IReferable&) = delete;
    virtual ~IReferable() = default;

    // True when the new count is not 0.
    bool AddRef() { return count_.fetch_add(1, std::memory_order_relaxed) + 1 != 0; }
    // True when the new count is 0: the caller then deletes the object.
    bool Release() { return count_.fetch_sub(1, std::memory_order_acq_rel) - 1 == 0; }
    int32_t RefCount() const { return count_.load(std::memory_order_relaxed); }

private:
    std::atomic<int32_t> count_{0};
};

} // namespace QVTools

template <class T>
class CRefPtr {
public:
    CRefPtr() = default;
    CRefPtr(T* p) : p_(p) // NOLINT: implicit by design, like the raw pointer it holds
    {
        if (p_)
            p_->AddRef();
    }
    CRefPtr(const CRefPtr& other) : CRefPtr(other.p_) {}
    CRefPtr(CRefPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ~CRefPtr() { Drop(); }

    CRefPtr& operator=(const CRefPtr& other)
    {
        if (p_ != other.p_) {
            if (other.p_)
                other.p_->AddRef();
            Drop();
            p_ = other.p_;
        }
        return *this;
    }
    CRefPtr& operator=(CRefPtr&& other) noexcept
    {
        if (this != &other) {
            Drop();
            p_ = std::exchange(other.p_, nullptr);
        }
        return *this;
    }
    CRefPtr& operator=(T* p) { return *this = CRefPtr(p); }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    void Drop()
    {
        if (p_ && p_->Release())
            delete p_;
        p_ = nullptr;
    }
    T* p_ = nullptr;
};

class CAutoBuffer : public QVTools::IReferable {
public:
    CAutoBuffer() = default;
    ~CAutoBuffer() override;

    // Adopts `data` (from malloc) without copying, or allocates `size` zero bytes when it
    // is null. Returns 1, or 0 when the allocation failed.
    int Attach(int size, void* data);
    // Copies `size` bytes and a NUL after them. Returns 1, or 0 when the allocation failed.
    int Copy(int size, const void* data);

    uint8_t* GetData() const { return data_; }
    int GetSize() const { return size_; }

private:
    void Free();
    uint8_t* data_ = nullptr;
    int size_ = 0;
};

// Null for size <= 0 or a failed allocation; the caller's CRefPtr takes the first reference.
CAutoBuffer* CreateAutoBuffer(int size, void* data, bool copy);
