// Table tools of the host pipeline that the library itself does not call:
// they produce the preset tables' source text, raw table files and the
// weights of a Gaussian kernel while tables are being designed.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "CameraISP.h"
#include "CameraStatus.h"
#include "DebugLog.h"

// Writes the table as C source declaring PresetLut followed by the preset number, with
// GAMMA_LEN_MAX entries at 32 per line; any failed write or close returns CAMERA_STATUS_ERROR and
// may leave a partial file.
int CameraISP::CISP_WriteLutText(const char* path, int preset, const uint16_t* table) {
    if (path == nullptr || table == nullptr) return CAMERA_STATUS_BAD_ARGUMENT;
    FILE* f = std::fopen(path, "w");
    if (f == nullptr) return CAMERA_STATUS_ERROR;
    bool ok = std::fputs("\n\n", f) >= 0 && std::fputs("#include \"CameraTypeDef.h\"\n", f) >= 0 &&
              std::fputs("\n\n", f) >= 0 && std::fprintf(f, "const USHORT PresetLut%d[GAMMA_LEN_MAX]={\n", preset) > 0;
    for (int i = 0; ok && i < GAMMA_LEN_MAX; ++i) {
        // The || calls fputc only after every 32nd entry, so a line break follows entries 32, 64
        // and so on.
        ok = std::fprintf(f, "%3d,", table[i]) > 0 && ((i + 1) % 32 != 0 || std::fputc('\n', f) != EOF);
    }
    ok = ok && std::fputs("};\n\n", f) >= 0;
    // fclose runs even after a failed write, so the stream is closed, and its result joins ok.
    ok = std::fclose(f) == 0 && ok;
    return ok ? CAMERA_STATUS_OK : CAMERA_STATUS_ERROR;
}

int CameraISP::CISP_WriteLutFile(const char* path, const uint16_t* table) {
    if (path == nullptr || table == nullptr) return CAMERA_STATUS_BAD_ARGUMENT;
    FILE* f = std::fopen(path, "wb");
    if (f == nullptr) {
        DebugLog("CreatCfgFile err:%s\n", path);
        return CAMERA_STATUS_ERROR;
    }
    // Host order, which is little-endian on every target (as the parameter sets).
    const bool ok = std::fwrite(table, sizeof(uint16_t), GAMMA_LEN_MAX, f) == GAMMA_LEN_MAX;
    return std::fclose(f) == 0 && ok ? CAMERA_STATUS_OK : CAMERA_STATUS_ERROR;
}

int CameraISP::CISP_LogGaussianWeights(int size, double sigma) {
    // !(sigma > 0.0) also rejects NaN.
    if (size < 1 || size > kGaussianMaxSize || !(sigma > 0.0) || !std::isfinite(sigma)) {
        return CAMERA_STATUS_BAD_ARGUMENT;
    }
    // For even sizes the centre falls between cells: size 4 gives c = 1.5.
    const double c = (size - 1) / 2.0;
    std::vector<double> w(static_cast<size_t>(size) * size);
    double sum = 0.0;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const double d2 = (x - c) * (x - c) + (y - c) * (y - c);
            w[static_cast<size_t>(y) * size + x] = std::exp(-d2 / (2.0 * sigma * sigma));
            sum += w[static_cast<size_t>(y) * size + x];
        }
    }
    for (int y = 0; y < size; ++y) {
        std::string row;
        char text[32];
        for (int x = 0; x < size; ++x) {
            // Each weight is logged divided by the sum, so all logged weights add up to 1;
            // weightSum is the total before that division.
            std::snprintf(text, sizeof(text), "%f, ", w[static_cast<size_t>(y) * size + x] / sum);
            row += text;
        }
        DebugLog("%s\n", row.c_str());
    }
    DebugLog("weightSum=%f\n", sum);
    return CAMERA_STATUS_OK;
}
