// PNG (libpng) and JPEG (libjpeg) writers of packed 8-bit images, grey or
// RGB (three bytes per pixel, red first), written top row first.
//
// Arguments are checked before a file is opened; a failure on the way (a
// library error, a full disk) closes the file and removes what was written of
// it. Library errors come back to the writer and never end the process.
// Reentrant: each call uses its own library state.
#pragma once

// colorType 0 grey (width bytes a row) or 2 RGB (width x 3). 0 or -1.
int write_png_file(int width, int height, int colorType, char* data, const char* path);

// type 1 grey (one component) or 2 RGB (three); quality 1-100, baseline. 0 or -1.
int write_jpeg_file(int width, int height, int type, int quality, char* data, const char* path);

// The same into memory: *buffer gets a new buffer of *size bytes, which the
// caller releases with free(). 0, or -1 with *buffer null and *size 0.
int write_jpeg_mem(int width, int height, int type, int quality, char* data, unsigned char** buffer,
                   unsigned long* size);
