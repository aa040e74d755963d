/*
 * Finds the manifest entry for an FPGA type, sensor type and stage, maps that entry to the
 * compressed bytes the build embeds at the same position, and inflates them with zlib into a
 * caller's vector. FindFpgaImage returns a pointer into kFpgaImages, and GetFpgaImageBlob turns
 * that pointer back into an index, so DecompressFpgaImage expects an entry taken from that array.
 */
#include "FpgaImages.h"

#include <zlib.h>

#include "CameraStatus.h"
#include "DebugLog.h"

// Generated at build time in manifest order (placeholders, or the images of
// NBX_FPGA_IMAGE_DIR).
extern "C" {
struct NbxFpgaImageBlob {
    const unsigned char* data;
    unsigned long length;
};
// Indexed by manifest position; the count may be lower than kFpgaImageCount, which
// GetFpgaImageBlob checks.
extern const struct NbxFpgaImageBlob nbx_fpga_image_blobs[];
extern const unsigned long nbx_fpga_image_blob_count;
}

const nbxfw::FpgaImageInfo* FindFpgaImage(int fpgaType, int sensorType, uint32_t stage)
{
    // SensorBit shifts a 64-bit one by the code, so only codes 0-63 can be tested.
    if (sensorType < 0 || sensorType > 63) {
        return nullptr;
    }
    // The first match in manifest order wins: type 100 with sensor 25 skips the s22_23 entry and
    // returns fpga_t100_s24_27.
    for (const nbxfw::FpgaImageInfo& image : nbxfw::kFpgaImages) {
        if (image.stage != stage || (image.sensorSet & nbxfw::SensorBit(sensorType)) == 0) {
            continue;
        }
        // Zero ends the type list, so fpgaType 0 never matches.
        for (uint16_t t : image.fpgaTypes) {
            if (t != 0 && t == fpgaType) {
                return &image;
            }
        }
    }
    return nullptr;
}

FpgaImageBlob GetFpgaImageBlob(const nbxfw::FpgaImageInfo* image)
{
    if (image == nullptr) {
        return {nullptr, 0};
    }
    // An entry's position in kFpgaImages is also its position in the generated blob table.
    const size_t index = static_cast<size_t>(image - nbxfw::kFpgaImages);
    if (index >= nbxfw::kFpgaImageCount || index >= nbx_fpga_image_blob_count) {
        return {nullptr, 0};
    }
    return {nbx_fpga_image_blobs[index].data, nbx_fpga_image_blobs[index].length};
}

int DecompressFpgaImage(const nbxfw::FpgaImageInfo* image, size_t capacity, size_t pad, std::vector<uint8_t>* out)
{
    out->clear();
    const FpgaImageBlob blob = GetFpgaImageBlob(image);
    // Every failure reports the version-mismatch status; capacity below pad would make capacity -
    // pad wrap.
    if (blob.data == nullptr || blob.length == 0 || capacity < pad) {
        return CAMERA_STATUS_FPGA_VERSION_MISMATCH;
    }
    out->resize(capacity);
    // Only capacity - pad bytes are offered, keeping room for the pad; uncompress writes back the
    // bytes it produced.
    uLongf length = static_cast<uLongf>(capacity - pad);
    const int z = uncompress(out->data(), &length, blob.data, static_cast<uLong>(blob.length));
    if (z != Z_OK) {
        DebugLog("fpga image %s: uncompress %d, %lu bytes\n", image->name, z, static_cast<unsigned long>(length));
        out->clear();
        return CAMERA_STATUS_FPGA_VERSION_MISMATCH;
    }
    // Shrinking to the inflated size and then growing fills just the pad with zeros: capacity
    // 500000, pad 16 and a 440344-byte image leave 440360 bytes.
    out->resize(length);
    out->resize(length + pad, 0);
    return CAMERA_STATUS_OK;
}
