// NEON row kernels of the pipeline, in their own translation unit: always
// on arm64; on armhf (whose baseline has no NEON) built with -mfpu=neon and
// called only where the processor reports NEON (RowKernelsNeon()). Each
// gives the bytes of the portable kernel it stands for. Internal to isp/.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__aarch64__) || defined(__arm__)
#define ISP_NEON_KERNELS 1
#endif

namespace isp {
namespace neon {

// Byte counts below which the kernels leave the work to the portable ones.
constexpr int kBlock = 16;

// Cells 1..C-2 of a middle row pair by the neighbourhood method, without
// contrast (C - 2 >= kBlock). in: this row pair's ge, ro, be, go, the row
// pair above's be, go and the one below's ge, ro; inter: rows as they
// stand (a cell's two samples as a byte pair), else planes. out: rt, gt,
// bt, rb, gb, bb, or with grey yt, yb; flip (grey only) writes the grey
// rows mirrored.
void Demosaic(const uint8_t* const in[8], uint8_t* const out[8], int C, bool inter, bool grey, bool flip);

// The same from rows as they stand straight into two output rows of bpp 3
// or 4 (the fourth byte 255), red or blue first, not mirrored: pixels
// 2..2 C - 3 of each.
void DemosaicPack(const uint8_t* const in[8], uint8_t* top, uint8_t* bottom, int C, int bpp, bool blueFirst);

// Grey of rows r, g, b into an output row d, mirrored with flip (W >= kBlock).
void GreyPack(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint8_t* d, int W, bool flip);

// out[x] = grey of r, g, b for x in [x0, x1), x1 - x0 >= kBlock.
void GreyRow(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint8_t* y, int x0, int x1);

// p[i] = table[p[i]] for a 256-entry table.
void MapBytes(uint8_t* p, const uint8_t* table, int n);

// Packing of one output row (W >= kBlock), in the portable packer's
// argument order; the Flip forms reverse the row.
void Pack3(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* d, int W);
void Pack3Flip(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* d, int W);
void Pack4(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* d, int W);
void Pack4Flip(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* d, int W);
void Pack1Flip(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* d, int W);

// A row pair of 8-bit samples into Gr, R, B, Gb planes (C >= kBlock).
void SplitRowPair(const uint8_t* r0, const uint8_t* r1, uint8_t* ge, uint8_t* ro, uint8_t* be, uint8_t* go, int C);

// The same from 12-bit or 16-bit samples, reduced as by ReduceRow12 and
// ReduceRow16 on the way (C >= kBlock).
void SplitRowPair12(const uint16_t* r0, const uint16_t* r1, uint8_t* ge, uint8_t* ro, uint8_t* be, uint8_t* go,
                    int C);
void SplitRowPair16(const uint16_t* r0, const uint16_t* r1, uint8_t* ge, uint8_t* ro, uint8_t* be, uint8_t* go,
                    int C);

// 12-bit samples to min(v >> 4, 255), 16-bit ones to v >> 8 (n >= kBlock).
void ReduceRow12(const uint16_t* r, uint8_t* out, int n);
void ReduceRow16(const uint16_t* r, uint8_t* out, int n);

// The cell colour step in 16-bit lanes (gains 0..16383, matrix rows whose
// magnitudes add up to at most 32767), clamped matrix results; C >= kBlock.
void ColourStep(uint8_t* ge, uint8_t* ro, uint8_t* be, uint8_t* go, int C, const int* gains, const int* matrix);

// Sharpening of a middle row pair's four planes (4 C samples, 4 C - 2 >=
// kBlock), for a strength k of at most 128; mul from SharpenMultiplier(k).
void SharpenRowPair(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint8_t* out, int C, int k, int mul);

// A 16-bit multiplier whose high product with any x within 255 of 0 gives
// x k / 100 as sharpening needs it (see SharpenRowPair), or 0 where none
// does: worked out once per frame.
int SharpenMultiplier(int k);

// The hot-pixel screen and block test (see HotPixelAny and HotPixelBlock):
// 16-bit samples clamped to maxv where clamp is set; check answers kAbove
// when a sample read exceeds maxv.
bool HotPixelAny8(const uint8_t* p, ptrdiff_t d, ptrdiff_t rowStep, int n);
bool HotPixelAny16(const uint16_t* p, ptrdiff_t d, ptrdiff_t rowStep, uint16_t maxv, bool clamp, int n);
int HotPixelBlock8(const uint8_t* p, ptrdiff_t d, ptrdiff_t rowStep, int n, uint8_t* res, uint8_t* flag,
                   uint8_t* need);
int HotPixelBlock16(const uint16_t* p, ptrdiff_t d, ptrdiff_t rowStep, uint16_t maxv, bool clamp, bool check, int n,
                    uint16_t* res, uint8_t* flag, uint8_t* need);

// HotPixelRow (CameraISPKernels.h) of 16-bit samples x0..x1 of a row in
// place, for x1 - x0 >= 63 and d at most 4: every sample read clamped to
// maxv with clamp, or with check first tried unclamped (maxv one less
// than a power of two); fetch as for HotPixelRow.
void HotPixelRow16(uint16_t* row, int x0, int x1, ptrdiff_t d, ptrdiff_t rowStep, uint16_t maxv, bool clamp,
                   bool check, const uint16_t* fetch);

// AgainBits (CameraISPKernels.h) for whole words: n a multiple of 64.
void AgainBits(const uint8_t* flag, const uint8_t* need, int n, uint64_t* bits);

}  // namespace neon
}  // namespace isp
