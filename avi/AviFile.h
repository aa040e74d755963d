// A small AVI library: a writer of one uncompressed video stream and up to
// eight audio tracks in a RIFF AVI file with a fixed 2048-byte header area,
// the frames as "00db" chunks, audio as "01wb" to "08wb" chunks and an "idx1"
// index, kept under a size limit just below 4 GB; and a reader of AVI files,
// ours or not.
//
// While recording, the header area holds a provisional header (RIFF and movie
// lengths 0xFEFFF003), so a file that was never closed is still readable;
// closing writes the index and the final header and cuts the file to length.
//
// A file is open for writing (avifile_create) or for reading
// (avifile_open_read); the operations of the other mode answer -1 with
// AVI_ERR_NOT_PERM. So do arguments out of range.
//
// One file object is used by one thread at a time. The last error code is
// shared by the whole process.
#pragma once

#include <cstddef>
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

// Creates the file at path, mode 0644 less the process's creation mask, or
// reuses the one that is there, and reserves the header area: a file that was
// there is cut to it once it is written. Null on failure; a file made by the
// call is then removed again, one that was there is left as it was when the
// header area could not be written.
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

// Adds an audio track and makes it the current one. Sizes as for PCM: a
// block of channels x whole bytes per sample (at least 1), rate x block
// bytes per second. A byte rate past 32 bits is refused, and so is a ninth
// track, with "error - only 8 audio tracks supported" on the standard error
// stream. 0 or -1.
int avifile_set_audio_format(avifile_t* file, int channels, long rate, int bits, int format);

// Appends one audio chunk of the current track. 0 or -1, as for frames.
int avifile_put_audio(avifile_t* file, const void* data, long length);

// Adds to the last chunk of the file when that is the current track's audio
// chunk; otherwise writes a new one. 0 or -1.
int avifile_append_audio(avifile_t* file, const void* data, long length);

// Finishes a file open for writing (index, final header, length), closes it
// and frees the object. 0, or -1 when the index or the header could not be
// written.
int avifile_close(avifile_t* file);

// Opens an AVI file for reading: its first video stream and first eight
// audio tracks (more are left out, with the message above), indexed by its
// idx1 chunk (offsets from the file's start or from the movie list), or by
// the chunks of its movie list when it has no usable index (an unfinished
// recording) and after the last chunk that an index cut short still lists;
// then the movie lists of the "AVIX" RIFFs that follow the first RIFF in an
// OpenDML file. Null on failure.
avifile_t* avifile_open_read(const char* path);
// The same on an open descriptor of a regular file. On success the file
// object owns the descriptor and avifile_close closes it; on failure it
// stays the caller's.
avifile_t* avifile_open_read_fd(int fd);

long avifile_frame_count(const avifile_t* file);
int avifile_width(const avifile_t* file);
// Rows of a frame; for a file read, a positive number whatever their order.
int avifile_height(const avifile_t* file);
// 1 when a file read stores its rows top row first (a negative height in its
// stream format), 0 when bottom row first, as this library writes them.
int avifile_top_down(const avifile_t* file);
double avifile_frame_rate(const avifile_t* file);
// The video compressor code as four characters; empty for uncompressed.
const char* avifile_compressor(const avifile_t* file);

// Reading frames: the length of a frame, of the largest frame; the position
// of the next frame read (0 to the frame count).
int64_t avifile_frame_size(const avifile_t* file, long frame);
int64_t avifile_max_frame_size(const avifile_t* file);
int avifile_set_video_position(avifile_t* file, long frame);
// Reads the next frame into buffer when it fits in capacity bytes and moves
// on; keyframe (when not null) tells whether the index marks it a key frame.
// Its length; -1 with AVI_ERR_NO_VIDS after the last frame, AVI_ERR_NOT_PERM
// when it does not fit (nothing read), AVI_ERR_READ when the file fails.
int64_t avifile_read_frame(avifile_t* file, void* buffer, size_t capacity, int* keyframe);

// Audio tracks, in both modes: their number, the current one (0 to count - 1)
// and its format and byte count.
int avifile_audio_tracks(const avifile_t* file);
int avifile_set_audio_track(avifile_t* file, int track);
int avifile_audio_track(const avifile_t* file);
int avifile_audio_channels(const avifile_t* file);
long avifile_audio_rate(const avifile_t* file);
int avifile_audio_bits(const avifile_t* file);
int avifile_audio_format(const avifile_t* file);
int64_t avifile_audio_bytes(const avifile_t* file);
// Reading the current track as one stream of bytes, from a byte position
// (0 to its byte count) of its own. Bytes read: fewer than asked at its end.
int avifile_set_audio_position(avifile_t* file, int64_t byte);
int64_t avifile_read_audio(avifile_t* file, void* buffer, size_t length);
// Bytes still allowed before the size limit, and bytes written so far (0 for
// a file open for reading).
int64_t avifile_bytes_remain(const avifile_t* file);
int64_t avifile_bytes_written(const avifile_t* file);

int avifile_last_error();
// The text of the last error; with the system's reason for the file errors.
const char* avifile_error_text();
// "prefix: text" on the standard error stream.
void avifile_print_error(const char* prefix);
