// A small AVI writer: one uncompressed video stream in a RIFF AVI file with a
// fixed 2048-byte header area, the frames as "00db" chunks and an "idx1"
// index, kept under a size limit just below 4 GB.
//
// While recording, the header area holds a provisional header (RIFF and movie
// lengths 0xFEFFF003), so a file that was never closed is still readable;
// closing writes the index and the final header and cuts the file to length.
//
// One file object is used by one thread at a time. The last error code is
// shared by the whole process.
#pragma once

#include <cstdint>

struct avifile_t;

// Bytes a file may reach: a frame that would pass it is refused.
constexpr int64_t avifile_max_size = 0xFEFFF7FF;

enum AviFileError : int {
    AVI_ERR_NONE = 0,
    AVI_ERR_SIZELIM = 1,
    AVI_ERR_OPEN = 2,
    AVI_ERR_READ = 3,
    AVI_ERR_WRITE = 4,
    AVI_ERR_WRITE_INDEX = 5,
    AVI_ERR_CLOSE = 6,
    AVI_ERR_NOT_PERM = 7,
    AVI_ERR_NO_MEM = 8,
    AVI_ERR_NO_AVI = 9,
    AVI_ERR_NO_HDRL = 10,
    AVI_ERR_NO_MOVI = 11,
    AVI_ERR_NO_VIDS = 12,
    AVI_ERR_NO_IDX = 13,
};

// Creates (or reuses, without truncating) the file at path, mode 0644 less
// the process's creation mask, and reserves the header area. Null on failure;
// a file made by the call is then removed again.
avifile_t* avifile_create(const char* path);

// Stores the video format and writes the provisional header. A compressor
// text starting "RGB" means uncompressed (code 0), any other its first four
// bytes. A frame rate that is not a number, negative, or too high for the
// header's rate field is refused (-1, nothing stored). 0 or -1.
int avifile_set_video_format(avifile_t* file, int width, int height, double fps, const char* compressor);

// Appends one frame chunk and its index entry. 0; -1 with the size limit
// reached (nothing written), or when the chunk could not be written.
int avifile_put_video_frame(avifile_t* file, const void* data, long length, int keyframe);

// Counts the last frame once more (an index entry only). 0 or -1.
int avifile_repeat_video_frame(avifile_t* file);

// Finishes the file (index, final header, length), closes it and frees the
// object. 0, or -1 when the index or the header could not be written.
int avifile_close(avifile_t* file);

long avifile_frame_count(const avifile_t* file);
int avifile_width(const avifile_t* file);
int avifile_height(const avifile_t* file);
// Bytes still allowed before the size limit, and bytes written so far.
int64_t avifile_bytes_remain(const avifile_t* file);
int64_t avifile_bytes_written(const avifile_t* file);

int avifile_last_error();
// The text of the last error; with the system's reason for the file errors.
const char* avifile_error_text();
// "prefix: text" on the standard error stream.
void avifile_print_error(const char* prefix);
