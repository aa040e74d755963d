// Flash storage of GigE cameras: the USB 3.0 blocks at other addresses, a
// 4 KiB user-data area, serial number 0 of at most 15 characters.
#pragma once

#include "FlashData.h"

class CGigeFlashData : public CFlashData {
public:
    explicit CGigeFlashData(CQNDevice* dev);

protected:
    CGigeFlashData(CQNDevice* dev, const FlashLayout& layout) : CFlashData(dev, layout) {}
};
