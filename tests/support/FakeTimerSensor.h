// A driver with a long-exposure state machine whose timer is a fake: the
// test steps the machine with Tick() and sees the timer calls in the device
// log as notes ("CreateTimer", "Period", "Lock", "DestroyTimer").
#pragma once

#include <cstdint>

#include "FakeDevice.h"
#include "FrameBucket.h"
#include "SensorRig.h"
#include "TimerMng.h"

namespace nbxtest {

template <class Driver>
class FakeTimerSensor : public RecordingSensor<Driver> {
public:
    FakeTimerSensor(SensorTypeE type, FakeDevice* dev) : RecordingSensor<Driver>(type, dev), m_dev(dev) {}

    void Tick() { this->LongExposureTimerCallback(Fake()); }
    uint32_t State() const { return this->m_LongExpState; }
    bool HasTimer() const { return this->m_Timer != nullptr; }
    bool Parked() const { return this->m_Parked; }
    int Period() const { return m_period; }
    void FrameArrived()
    {
        CFrameBufferShared frame;
        this->OnFrame(frame);
    }

protected:
    CTimer* CreateMachineTimer(int ms) override
    {
        m_dev->Note("CreateTimer", {ms});
        m_period = ms;
        return Fake();
    }
    void DestroyMachineTimer(CTimer*) override { m_dev->Note("DestroyTimer"); }
    void SetMachinePeriod(CTimer*, int ms) override
    {
        m_dev->Note("Period", {ms});
        m_period = ms;
    }
    void LockMachine() override { m_dev->Note("Lock"); }
    void UnlockMachine() override {}

private:
    static CTimer* Fake()
    {
        static char token;
        return reinterpret_cast<CTimer*>(&token);
    }
    FakeDevice* m_dev;
    int m_period = -1;
};

}  // namespace nbxtest
