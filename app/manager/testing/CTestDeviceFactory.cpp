/*
 * Gives each new device the oldest scripted errno still queued, or 0 once the queue is empty; the
 * device carries that value for its whole life.
 */
#include "app/manager/testing/CTestDeviceFactory.h"

#include <cerrno>

#include "device/CDevice.h"

namespace {

class ScriptedDevice : public CDevice {
public:
    ScriptedDevice(int channelCount, int error) : CDevice(channelCount), error_(error) {}

protected:
    int JoinService(Service service) override
    {
        // errno is set directly before the -1 so the caller can read the cause; with 0 the base
        // class starts the service as usual.
        if (error_) {
            errno = error_;
            return -1;
        }
        return CDevice::JoinService(service);
    }

private:
    int error_;
};

} // namespace

std::unique_ptr<CDevice> CTestDeviceFactory::CreateDevice(int channelCount)
{
    int error = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_created;
        if (!m_script.empty()) {
            error = m_script.front();
            m_script.pop_front();
        }
    }
    return std::make_unique<ScriptedDevice>(channelCount, error);
}

void CTestDeviceFactory::ScriptInit(int error)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_script.push_back(error);
}

int CTestDeviceFactory::Created() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_created;
}
