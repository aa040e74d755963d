/*
 * Gives cameras with the larger flash their own layout constants and a main-block save. The save
 * passes the main-block write and read members, address, block size and false to SaveBlock.
 */
#include "GigeFlash4MData.h"

namespace {

constexpr FlashLayout kGige4MLayout = {0x102000, 0x103000, 0x104000, 0x80000, 15,
                                       "gige flash param error, use default param\n"};

}  // namespace

CGigeFlash4MData::CGigeFlash4MData(CQNDevice* dev) : CGigeFlashData(dev, kGige4MLayout) {}

int CGigeFlash4MData::SaveMainBlock()
{
    return SaveBlock(&CFlashData::WriteMainBlock, &CFlashData::ReadMainBlock, m_layout.mainAddress, m_mainBlock,
                     kMainBlockSize, false);
}
