/*
 * Maps pixel-format codes to display names through a hash map filled once from a fixed table.
 * GetMediaTypeName looks a code up and returns null for codes not in the table, such as
 * CAMERA_MEDIA_TYPE_YUV422.
 */
#include "MediaType.h"

#include "InitOrder.h"

#include <unordered_map>

namespace {

struct MediaTypeName {
    uint32_t code;
    const char* name;
};

// The codes repeat the header's constants, and a code has a name only if it appears here. The
// names are string literals, so returned pointers stay valid for the life of the program.
constexpr MediaTypeName kMediaTypeNames[] = {
    {0x01080008, "Bayer GRBG8"},         {0x01080009, "Bayer RGGB8"},
    {0x0108000A, "Bayer GBRG8"},         {0x0108000B, "Bayer BGGR8"},
    {0x0110000C, "Bayer GRBG10"},        {0x0110000D, "Bayer RGGB10"},
    {0x0110000E, "Bayer GBRG10"},        {0x0110000F, "Bayer BGGR10"},
    {0x01100010, "Bayer GRBG12"},        {0x01100011, "Bayer RGGB12"},
    {0x01100012, "Bayer GBRG12"},        {0x01100013, "Bayer BGGR12"},
    {0x010C0026, "Bayer GRBG10 Packed"}, {0x010C0027, "Bayer RGGB10 Packed"},
    {0x010C0028, "Bayer GBRG10 Packed"}, {0x010C0029, "Bayer BGGR10 Packed"},
    {0x010C002A, "Bayer GRBG12 Packed"}, {0x010C002B, "Bayer RGGB12 Packed"},
    {0x010C002C, "Bayer GBRG12 Packed"}, {0x010C002D, "Bayer BGGR12 Packed"},
    {0x0110002E, "Bayer GRBG16"},        {0x0110002F, "Bayer RGGB16"},
    {0x01100030, "Bayer GBRG16"},        {0x01100031, "Bayer BGGR16"},
    {0x02180014, "RGB8"},                {0x02180015, "BGR8"},
    {0x02200014, "RGBA8"},               {0x02200015, "BGRA8"},
    {0x01080000, "Mono8"},               {0x01080002, "Mono8 Signed"},
    {0x01100003, "Mono10"},              {0x010C0004, "Mono10 Packed"},
    {0x01100005, "Mono12"},              {0x010C0006, "Mono12 Packed"},
    {0x01100025, "Mono14"},              {0x01100007, "Mono16"},
};

// Built once at load time, first of the library's globals so that it is
// destroyed last; never changed afterwards, so reads need no lock.
const std::unordered_map<uint32_t, const char*> g_mediaTypeNames
    __attribute__((init_priority(NBX_INIT_PRIORITY_MEDIA_TYPES))) = [] {
    std::unordered_map<uint32_t, const char*> map;
    for (const MediaTypeName& entry : kMediaTypeNames) {
        map.emplace(entry.code, entry.name);  // the first row for a code wins
    }
    return map;
}();

}  // namespace

const char* GetMediaTypeName(uint32_t mediaType)
{
    // Example: 0x01080008 returns Bayer GRBG8, while 0x0210001F is absent and returns null.
    auto it = g_mediaTypeNames.find(mediaType);
    return it == g_mediaTypeNames.end() ? nullptr : it->second;
}
