// Test data: JPEG files written with libjpeg into memory, the rows given by the caller.
// Header-only; the program links libjpeg.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <jpeglib.h>

/// `height` rows of `width` pixels of `components` bytes in `inSpace`, compressed.
/// `configure` runs after jpeg_set_defaults (colour space, quality, scans, markers);
/// `fillRow(y, pixels)` writes row y, top first.
inline std::string CompressJPEG(int width, int height, int components, J_COLOR_SPACE inSpace,
                                const std::function<void(jpeg_compress_struct&)>& configure,
                                const std::function<void(int y, unsigned char* pixels)>& fillRow) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = JDIMENSION(width);
  c.image_height = JDIMENSION(height);
  c.input_components = components;
  c.in_color_space = inSpace;
  jpeg_set_defaults(&c);
  configure(c);
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(std::size_t(width) * std::size_t(components));
  while (c.next_scanline < c.image_height) {
    fillRow(int(c.next_scanline), row.data());
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  std::string bytes(reinterpret_cast<char*>(buffer), size);
  std::free(buffer);
  jpeg_destroy_compress(&c);
  return bytes;
}
