// Media types: 32-bit pixel-format codes laid out as GigE Vision PFNC
// (bits 24-31 mono/Bayer 0x01 or colour 0x02, bits 16-23 bits per pixel,
// bits 0-15 the format), and the map from code to name.
#pragma once

#include <cstdint>

constexpr uint32_t CAMERA_MEDIA_TYPE_MONO = 0x01000000;
constexpr uint32_t CAMERA_MEDIA_TYPE_MONO8 = 0x01080000;
constexpr uint32_t CAMERA_MEDIA_TYPE_MONO8_SIGNED = 0x01080002;
constexpr uint32_t CAMERA_MEDIA_TYPE_MONO10 = 0x01100003;
constexpr uint32_t CAMERA_MEDIA_TYPE_MONO10_PACKED = 0x010C0004;
constexpr uint32_t CAMERA_MEDIA_TYPE_MONO12 = 0x01100005;
constexpr uint32_t CAMERA_MEDIA_TYPE_MONO12_PACKED = 0x010C0006;
constexpr uint32_t CAMERA_MEDIA_TYPE_MONO14 = 0x01100025;
constexpr uint32_t CAMERA_MEDIA_TYPE_MONO16 = 0x01100007;
constexpr uint32_t CAMERA_MEDIA_TYPE_BAYGR8 = 0x01080008;
constexpr uint32_t CAMERA_MEDIA_TYPE_BAYRG8 = 0x01080009;
constexpr uint32_t CAMERA_MEDIA_TYPE_BAYGB8 = 0x0108000A;
constexpr uint32_t CAMERA_MEDIA_TYPE_BAYBG8 = 0x0108000B;
constexpr uint32_t CAMERA_MEDIA_TYPE_BAYGR10 = 0x0110000C;
constexpr uint32_t CAMERA_MEDIA_TYPE_BAYRG10 = 0x0110000D;
constexpr uint32_t CAMERA_MEDIA_TYPE_BAYGB10 = 0x0110000E;
constexpr uint32_t CAMERA_MEDIA_TYPE_BAYBG10 = 0x0110000F;
constexpr uint32_t CAMERA_MEDIA_TYPE_BAYGR12 = 0x01100010;
constexpr uint32_t CAMERA_MEDIA_TYPE_BAYRG12 = 0x01100011;
constexpr uint32_t CAMERA_MEDIA_TYPE_BAYGB12 = 0x01100012;
constexpr uint32_t CAMERA_MEDIA_TYPE_BAYBG12 = 0x01100013;
constexpr uint32_t CAMERA_MEDIA_TYPE_BAYGR10_PACKED = 0x010C0026;
constexpr uint32_t CAMERA_MEDIA_TYPE_BAYRG10_PACKED = 0x010C0027;
constexpr uint32_t CAMERA_MEDIA_TYPE_BAYGB10_PACKED = 0x010C0028;
constexpr uint32_t CAMERA_MEDIA_TYPE_BAYBG10_PACKED = 0x010C0029;
constexpr uint32_t CAMERA_MEDIA_TYPE_BAYGR12_PACKED = 0x010C002A;
constexpr uint32_t CAMERA_MEDIA_TYPE_BAYRG12_PACKED = 0x010C002B;
constexpr uint32_t CAMERA_MEDIA_TYPE_BAYGB12_PACKED = 0x010C002C;
constexpr uint32_t CAMERA_MEDIA_TYPE_BAYBG12_PACKED = 0x010C002D;
constexpr uint32_t CAMERA_MEDIA_TYPE_BAYGR16 = 0x0110002E;
constexpr uint32_t CAMERA_MEDIA_TYPE_BAYRG16 = 0x0110002F;
constexpr uint32_t CAMERA_MEDIA_TYPE_BAYGB16 = 0x01100030;
constexpr uint32_t CAMERA_MEDIA_TYPE_BAYBG16 = 0x01100031;
constexpr uint32_t CAMERA_MEDIA_TYPE_RGB8 = 0x02180014;
constexpr uint32_t CAMERA_MEDIA_TYPE_BGR8 = 0x02180015;
constexpr uint32_t CAMERA_MEDIA_TYPE_RGBA8 = 0x02200014;
constexpr uint32_t CAMERA_MEDIA_TYPE_BGRA8 = 0x02200015;
constexpr uint32_t CAMERA_MEDIA_TYPE_YUV422 = 0x0210001F;

// Bits per pixel of a code (bits 16-23).
constexpr uint32_t MediaTypeBits(uint32_t mediaType) { return (mediaType >> 16) & 0xFF; }

// The name of a code, or null for a code without a name.
const char* GetMediaTypeName(uint32_t mediaType);
