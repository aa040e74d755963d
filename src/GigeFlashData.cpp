/*
 * Binds the base flash storage to the GigE layout constants.
 */
#include "GigeFlashData.h"

namespace {

constexpr FlashLayout kGigeLayout = {0x58000, 0x59000, 0x5A000, 4096, 15,
                                     "gige flash param error, use default param\n"};

}  // namespace

CGigeFlashData::CGigeFlashData(CQNDevice* dev) : CFlashData(dev, kGigeLayout) {}
