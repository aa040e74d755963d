// A camera control whose clock the test sets, so that the loss limits of
// many seconds are checked without waiting for them.
#pragma once

#include <atomic>
#include <cstdint>

#include "CameraControl.h"

namespace nbxtest {

class ClockedCamera : public CameraControl {
public:
    using CameraControl::CameraControl;

    static constexpr uint64_t kStartNs = 1000ull * 1000000000ull;  // an arbitrary 1000 s
    std::atomic<uint64_t> nowNs{kStartNs};
    void AdvanceMs(uint64_t ms) { nowNs += ms * 1000000ull; }

protected:
    uint64_t NowNs() const override { return nowNs; }
};

}  // namespace nbxtest
