// Independent readers of AVI files for tests: a small RIFF walker that checks
// the chunk structure and the index against the chunks it finds, and ffprobe
// and ffmpeg (Debian's) for what a player sees. Header-only, so that the
// end-to-end tests can use it too.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace nbxtest {

inline std::vector<uint8_t> ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline uint16_t Le16At(const std::vector<uint8_t>& b, size_t at)
{
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

inline uint32_t Le32At(const std::vector<uint8_t>& b, size_t at)
{
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

inline std::string FourccAt(const std::vector<uint8_t>& b, size_t at)
{
    return std::string(reinterpret_cast<const char*>(&b[at]), 4);
}

// What the walker found. error is empty when the structure is sound.
struct AviLayout {
    std::string error;
    uint32_t riffLength = 0;
    uint32_t microsecondsPerFrame = 0;
    uint32_t flags = 0;
    uint32_t totalFrames = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t scale = 0;
    uint32_t rate = 0;
    uint32_t length = 0;
    uint32_t sizeImage = 0;
    uint32_t moviLength = 0;
    bool hasIndex = false;
    uint32_t indexLength = 0;
    struct Chunk {
        uint32_t offset;  // of the chunk header
        uint32_t length;
    };
    std::vector<Chunk> frames;  // "00db" chunks in the movie list
    std::vector<Chunk> index;   // idx1 entries of "00db" (offset, length)
    std::vector<uint32_t> indexFlags;
    // Audio chunks "01wb" to "08wb" and their idx1 entries, by track 1-8.
    std::map<int, std::vector<Chunk>> audio;
    std::map<int, std::vector<Chunk>> audioIndex;
};

// The track (1-8) of an audio chunk id, else 0.
inline int AudioTrackOf(const std::string& id)
{
    return id.size() == 4 && id[0] == '0' && id[1] >= '1' && id[1] <= '8' && id.compare(2, 2, "wb") == 0 ? id[1] - '0'
                                                                                                          : 0;
}

// Walks a finished or unfinished file. An unfinished file (provisional
// lengths) is walked up to the end of its data.
inline AviLayout WalkAvi(const std::vector<uint8_t>& b)
{
    AviLayout a;
    if (b.size() < 2048 || FourccAt(b, 0) != "RIFF" || FourccAt(b, 8) != "AVI ") {
        a.error = "no RIFF AVI header";
        return a;
    }
    a.riffLength = Le32At(b, 4);
    if (FourccAt(b, 12) != "LIST" || FourccAt(b, 20) != "hdrl" || FourccAt(b, 24) != "avih" ||
        FourccAt(b, 100) != "strh" || FourccAt(b, 108) != "vids" || FourccAt(b, 164) != "strf") {
        a.error = "header list out of place";
        return a;
    }
    a.microsecondsPerFrame = Le32At(b, 32);
    a.flags = Le32At(b, 44);
    a.totalFrames = Le32At(b, 48);
    a.width = Le32At(b, 64);
    a.height = Le32At(b, 68);
    a.scale = Le32At(b, 128);
    a.rate = Le32At(b, 132);
    a.length = Le32At(b, 140);
    a.sizeImage = Le32At(b, 192);
    // Top-level chunks after the header list: the INFO list, JUNK, then the
    // movie list.
    size_t at = 12 + 8 + Le32At(b, 16);
    if (FourccAt(b, at) != "LIST" || FourccAt(b, at + 8) != "INFO") {
        a.error = "no INFO list after the header list";
        return a;
    }
    at += 8 + Le32At(b, at + 4);
    if (FourccAt(b, at) != "JUNK") {
        a.error = "no JUNK chunk after the INFO list";
        return a;
    }
    at += 8 + Le32At(b, at + 4);
    if (at != 2036 || FourccAt(b, at) != "LIST" || FourccAt(b, at + 8) != "movi") {
        a.error = "movie list not at 2036";
        return a;
    }
    a.moviLength = Le32At(b, at + 4);
    const bool provisional = a.moviLength == 0xFEFFF003;
    const size_t moviEnd = provisional ? b.size() : at + 8 + a.moviLength;
    if (moviEnd > b.size()) {
        a.error = "movie list longer than the file";
        return a;
    }
    at += 12;
    while (at + 8 <= moviEnd) {
        const std::string id = FourccAt(b, at);
        const int track = AudioTrackOf(id);
        if (id != "00db" && track == 0) {
            a.error = "unexpected chunk in the movie list: " + id;
            return a;
        }
        const uint32_t length = Le32At(b, at + 4);
        if (at + 8 + length > moviEnd) {
            break;  // a chunk cut short: the end of an unfinished file
        }
        (track == 0 ? a.frames : a.audio[track]).push_back({static_cast<uint32_t>(at), length});
        at += 8 + length + (length & 1);
    }
    if (provisional) {
        return a;
    }
    if (at != moviEnd) {
        a.error = "movie list length does not end at a chunk boundary";
        return a;
    }
    if (at + 8 <= b.size() && FourccAt(b, at) == "idx1") {
        a.hasIndex = true;
        a.indexLength = Le32At(b, at + 4);
        if (at + 8 + a.indexLength != b.size() || a.indexLength % 16 != 0) {
            a.error = "index length does not reach the end of the file";
            return a;
        }
        for (size_t e = at + 8; e < b.size(); e += 16) {
            const std::string id = FourccAt(b, e);
            const AviLayout::Chunk entry = {Le32At(b, e + 8), Le32At(b, e + 12)};
            if (const int track = AudioTrackOf(id)) {
                a.audioIndex[track].push_back(entry);
                continue;
            }
            if (id != "00db") {
                a.error = "index entry of another stream";
                return a;
            }
            a.indexFlags.push_back(Le32At(b, e + 4));
            a.index.push_back(entry);
        }
    } else if (at != b.size()) {
        a.error = "bytes after the movie list";
        return a;
    }
    if (a.riffLength != b.size() - 8) {
        a.error = "RIFF length is not the file length - 8";
    }
    return a;
}

inline bool HaveFfprobe()
{
    return std::system("command -v ffprobe >/dev/null 2>&1") == 0;
}

// What a command writes to its standard output, bytes as they come.
inline std::vector<uint8_t> CommandOutput(const std::string& command)
{
    std::vector<uint8_t> out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    uint8_t block[4096];
    size_t n;
    while ((n = std::fread(block, 1, sizeof(block), pipe)) > 0) {
        out.insert(out.end(), block, block + n);
    }
    pclose(pipe);
    return out;
}

// ffprobe's view of one stream ("v:0", "a:1"): the given entries by name.
inline std::map<std::string, std::string> FfprobeStream(const std::string& path, const std::string& stream,
                                                        const std::string& entries)
{
    std::map<std::string, std::string> out;
    const std::vector<uint8_t> bytes =
        CommandOutput("ffprobe -v error -count_frames -select_streams " + stream + " -show_entries stream=" + entries +
                      " -of default=noprint_wrappers=1 '" + path + "' 2>/dev/null");
    std::istringstream lines(std::string(bytes.begin(), bytes.end()));
    std::string text;
    while (std::getline(lines, text)) {
        while (!text.empty() && text.back() == '\r') {
            text.pop_back();
        }
        const size_t eq = text.find('=');
        if (eq != std::string::npos) {
            out[text.substr(0, eq)] = text.substr(eq + 1);
        }
    }
    return out;
}

// ffprobe's view of the first video stream: codec_name, width, height,
// r_frame_rate, nb_read_frames (frames decoded).
inline std::map<std::string, std::string> FfprobeVideo(const std::string& path)
{
    return FfprobeStream(path, "v:0", "codec_name,width,height,r_frame_rate,nb_read_frames");
}

// The packets of one stream as ffmpeg demuxes them, unchanged: their data
// one after the other, and their sizes.
inline std::vector<uint8_t> FfmpegPacketData(const std::string& path, const std::string& stream)
{
    return CommandOutput("ffmpeg -v error -i '" + path + "' -map 0:" + stream + " -c copy -f data - 2>/dev/null");
}

inline std::vector<size_t> FfprobePacketSizes(const std::string& path, const std::string& stream)
{
    const std::vector<uint8_t> bytes =
        CommandOutput("ffprobe -v error -select_streams " + stream +
                      " -show_entries packet=size -of csv=p=0 '" + path + "' 2>/dev/null");
    std::istringstream lines(std::string(bytes.begin(), bytes.end()));
    std::vector<size_t> sizes;
    size_t size;
    while (lines >> size) {
        sizes.push_back(size);
    }
    return sizes;
}

}  // namespace nbxtest
