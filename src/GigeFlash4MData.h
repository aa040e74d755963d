// Flash storage of GigE cameras with hardware version "v3.0" (4 MiB flash):
// its main block is written and read back three times without comparing.
#pragma once

#include "GigeFlashData.h"

class CGigeFlash4MData : public CGigeFlashData {
public:
    explicit CGigeFlash4MData(CQNDevice* dev);

protected:
    int SaveMainBlock() override;
};
