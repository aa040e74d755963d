# find_package(NBXCameraSDK) gives the imported target NBXCameraSDK::NBXCameraSDK.
include("${CMAKE_CURRENT_LIST_DIR}/NBXCameraSDKTargets.cmake")
