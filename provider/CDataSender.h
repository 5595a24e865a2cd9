#pragma once
#include <vector>

class CAVFrame;
class IDataReceiver;

// A receiver group of one source. Holds no lock: every call runs under the owning
// source's lock, which is what keeps list changes away from a delivery.
class CDataSender {
public:
    CDataSender() = default;
    CDataSender(const CDataSender&) = delete;
    CDataSender& operator=(const CDataSender&) = delete;
    virtual ~CDataSender();

    virtual void Send(const CAVFrame* frame) = 0;

    // No duplicate check: a receiver attached twice gets every frame twice.
    void AddReceiver(IDataReceiver* receiver);
    // Removes the first entry equal to `receiver`; nothing when there is none.
    void RemoveReceiver(IDataReceiver* receiver);

protected:
    // A frame that would make a receiver read out of bounds: null, a negative length, or
    // bytes announced without data. Logged and dropped.
    static bool IsDeliverable(const CAVFrame* frame);
    void Deliver(const CAVFrame* frame);

private:
    std::vector<IDataReceiver*> receivers_; // not owned
};
