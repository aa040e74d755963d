// Lookup and decompression of the embedded FPGA configuration images.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "FpgaImageManifest.h"

// The image for an FPGA type, sensor type and stage; null when there is none.
const nbxfw::FpgaImageInfo* FindFpgaImage(int fpgaType, int sensorType, uint32_t stage);

// The compressed bytes embedded for a manifest entry (empty when the build
// carries none for it).
struct FpgaImageBlob {
    const uint8_t* data;
    size_t length;
};
FpgaImageBlob GetFpgaImageBlob(const nbxfw::FpgaImageInfo* image);

// Decompresses `image` into `out` and appends `pad` zero bytes. Fails (-59,
// `out` emptied) when the build carries no image, the stream is damaged or
// it does not fit `capacity` bytes with the pad.
int DecompressFpgaImage(const nbxfw::FpgaImageInfo* image, size_t capacity, size_t pad, std::vector<uint8_t>* out);
