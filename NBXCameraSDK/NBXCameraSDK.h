/*
 * libNBXCameraSDK: find, open and stream the maker's USB cameras.
 *
 * Functions that act on a camera take the camera id handed out by
 * NBXGetCameraInfo and return an NBX_ERROR_CODE. Records are owned by the
 * caller and filled during the call. This header compiles as C and as C++.
 */
#ifndef NBX_CAMERA_SDK_H
#define NBX_CAMERA_SDK_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define NBX_API __attribute__((visibility("default")))
#else
#define NBX_API
#endif

typedef enum NBX_ERROR_CODE {
    NBX_OK = 0,
    NBX_ERROR_BAD_INDEX = 1,
    NBX_ERROR_CAMERA_ID = 2,
    NBX_ERROR_IMAGE_TYPE = 7,
    NBX_ERROR_WAIT_EXPIRED = 11,
    NBX_ERROR_FAILED = 16,
    NBX_ERROR_OUTPUT_PIN = 17,
    NBX_ERROR_PULSE_DIRECTION = 18,
    NBX_ERROR_MODEL = 19
} NBX_ERROR_CODE;

typedef enum NBX_CONTROL_TYPE {
    NBX_GAIN = 0,
    NBX_EXPOSURE = 1,
    NBX_GAMMA = 2,
    NBX_GAMMA_CONTRAST = 3,
    NBX_WB_R = 4,
    NBX_WB_G = 5,
    NBX_WB_B = 6,
    NBX_FLIP = 7,
    NBX_FRAME_SPEED = 8,
    NBX_CONTRAST = 9,
    NBX_SHARPNESS = 10,
    NBX_SATURATION = 11,
    NBX_AUTO_EXPOSURE_TARGET = 12,
    NBX_OFFSET = 13,
    NBX_COOLER = 14,
    NBX_TARGET_TEMPERATURE = 15,
    NBX_TEMPERATURE = 16,
    NBX_COOLER_POWER = 17
} NBX_CONTROL_TYPE;

typedef enum NBX_BAYER_ORDER {
    NBX_BAYER_RGGB = 0,
    NBX_BAYER_BGGR = 1,
    NBX_BAYER_GRBG = 2,
    NBX_BAYER_GBRG = 3
} NBX_BAYER_ORDER;

typedef enum NBX_IMAGE_TYPE {
    NBX_IMAGE_BAYER8 = 0,
    NBX_IMAGE_BAYER10 = 1,
    NBX_IMAGE_BAYER12 = 2,
    NBX_IMAGE_BAYER16 = 4,
    NBX_IMAGE_MONO8 = 5,
    NBX_IMAGE_MONO10 = 6,
    NBX_IMAGE_MONO12 = 7,
    NBX_IMAGE_MONO14 = 8,
    NBX_IMAGE_MONO16 = 9,
    NBX_IMAGE_COLOR24 = 10, /* BGR, 3 bytes per pixel */
    NBX_IMAGE_COLOR32 = 11  /* BGRA, 4 bytes per pixel */
} NBX_IMAGE_TYPE;

typedef enum NBX_CAPTURE_MODE {
    NBX_CAPTURE_CONTINUOUS = 0,
    NBX_CAPTURE_SOFT_TRIGGER = 1,
    NBX_CAPTURE_EXT_TRIGGER0 = 2,
    NBX_CAPTURE_EXT_TRIGGER1 = 3,
    NBX_CAPTURE_EXT_TRIGGER4 = 4,
    NBX_CAPTURE_EXT_TRIGGER2 = 5,
    NBX_CAPTURE_EXT_TRIGGER3 = 6
} NBX_CAPTURE_MODE;

typedef enum NBX_PULSE_DIRECTION {
    NBX_PULSE_DIR0 = 0,
    NBX_PULSE_DIR1 = 1,
    NBX_PULSE_DIR2 = 2,
    NBX_PULSE_DIR3 = 3
} NBX_PULSE_DIRECTION;

typedef enum NBX_OUTPUT_PIN {
    NBX_OUTPUT_PIN0 = 0,
    NBX_OUTPUT_PIN1 = 1
} NBX_OUTPUT_PIN;

typedef struct NBX_CAMERA_INFO {
    char FriendlyName[32];
    char SerialNumber[32];
    char PortType[32];
    unsigned int DeviceID;
    int CameraID;
} NBX_CAMERA_INFO;

typedef struct NBX_CONTROL_CAPS {
    char Name[64];
    char Description[128];
    long MaxValue;
    long MinValue;
    long DefaultValue;
    int AutoCapable;
    int Writable;
    int Control; /* an NBX_CONTROL_TYPE */
} NBX_CONTROL_CAPS;

typedef struct NBX_CAMERA_PROPERTY {
    long HeightMax;
    long WidthMax;
    int ColorSensor;
    int BayerOrder;        /* an NBX_BAYER_ORDER */
    int BinList[16];       /* supported bin factors, ended by 0 */
    int ImageTypeList[8];  /* NBX_IMAGE_TYPE values, ended by -1 */
    int BitDepthMax;
    int TriggerCapable;
} NBX_CAMERA_PROPERTY;

typedef struct NBX_CAMERA_PROPERTY_EX {
    int PulseGuide;
    int Cooler;
} NBX_CAMERA_PROPERTY_EX;

/* Discovery, ids and lifetime */
NBX_API int NBXGetNumOfConnectedCameras(void);
NBX_API const char* NBXGetSDKVersion(void);
NBX_API int NBXGetCameraInfo(NBX_CAMERA_INFO* pCameraInfo, int iCameraIndex);
NBX_API int NBXOpenCamera(int iCameraID);
NBX_API int NBXCloseCamera(int iCameraID);
NBX_API int NBXGetSerialNumber(int iCameraID, char* pSerialNumber);
NBX_API int NBXSetAutoSaveParam(int iCameraID, int bEnable);

/* Capture and frames */
NBX_API int NBXStartVideoCapture(int iCameraID);
NBX_API int NBXStopVideoCapture(int iCameraID);
NBX_API int NBXGetVideoData(int iCameraID, unsigned char* pBuffer, long lBufferSize, int iWaitMs);
NBX_API int NBXGetDroppedFrames(int iCameraID, int* piDroppedFrames);

/* Controls */
NBX_API int NBXGetNumOfControls(int iCameraID, int* piNumberOfControls);
NBX_API int NBXGetControlCaps(int iCameraID, int iControlIndex, NBX_CONTROL_CAPS* pControlCaps);
NBX_API int NBXGetControlValue(int iCameraID, int iControlType, long* plValue, int* pbAuto);
NBX_API int NBXSetControlValue(int iCameraID, int iControlType, long lValue, int bAuto);

/* Formats and region */
NBX_API int NBXGetOutputImageType(int iCameraID, int* piImageType);
NBX_API int NBXSetOutputImageType(int iCameraID, int iImageType);
/* The region's x and width, like WidthMax, count the columns of the frames
   delivered: wider than the sensor where sensors sit side by side or a
   pixel comes as two bytes. */
NBX_API int NBXSetROIFormat(int iCameraID, int iStartX, int iStartY, int iWidth, int iHeight, int iBin);
NBX_API int NBXGetROIFormat(int iCameraID, int* piStartX, int* piStartY, int* piWidth, int* piHeight, int* piBin);
NBX_API int NBXGetCameraProperty(int iCameraID, NBX_CAMERA_PROPERTY* pCameraProperty);
NBX_API int NBXGetCameraPropertyEx(int iCameraID, NBX_CAMERA_PROPERTY_EX* pCameraPropertyEx);
NBX_API int NBXGetSensorPixelSize(int iCameraID, float* pfPixelSizeUm);

/* Capture modes and triggers; piModes receives up to 8 entries ended by -1 */
NBX_API int NBXGetCameraSupportMode(int iCameraID, int* piModes);
NBX_API int NBXGetCameraMode(int iCameraID, int* piMode);
NBX_API int NBXSetCameraMode(int iCameraID, int iMode);
NBX_API int NBXSendSoftTrigger(int iCameraID);
NBX_API int NBXSetTriggerOutputIOConf(int iCameraID, int iPin, int bPinHigh, long lDelayUs, long lDurationUs);
NBX_API int NBXGetTriggerOutputIOConf(int iCameraID, int iPin, int* pbPinHigh, long* plDelayUs, long* plDurationUs);

/* White balance and guiding */
NBX_API int NBXWhiteBalanceOnce(int iCameraID);
NBX_API int NBXPulseGuide(int iCameraID, int iDirection, int iDurationMs);
NBX_API int NBXCanPulseGuide(int iCameraID, int* pbCanPulseGuide);

#ifdef __cplusplus
}
#endif

#endif /* NBX_CAMERA_SDK_H */
