#include "GigeFlash4MData.h"

namespace {

constexpr FlashLayout kGige4MLayout = {0x102000, 0x103000, 0x104000, 0x80000, 15,
                                       "gige flash param error, use default param\n"};

}  // namespace

CGigeFlash4MData::CGigeFlash4MData(CQNDevice* dev) : CGigeFlashData(dev, kGige4MLayout) {}

int CGigeFlash4MData::Save()
{
    if (m_mainDirty) {
        uint8_t scratch[kMainBlockSize];
        int ret = CAMERA_STATUS_OK;
        for (int attempt = 0; attempt < 3; ++attempt) {
            ret = WriteMainBlock(m_layout.mainAddress);
            if (ret == CAMERA_STATUS_OK) {
                ret = ReadMainBlock(m_layout.mainAddress, scratch);
            }
        }
        if (ret != CAMERA_STATUS_OK) {
            return ret;
        }
        m_mainDirty = false;
    }
    if (m_paramDirty) {
        const int ret = SaveParamBlock();
        if (ret != CAMERA_STATUS_OK) {
            return ret;
        }
        m_paramDirty = false;
    }
    return CAMERA_STATUS_OK;
}
