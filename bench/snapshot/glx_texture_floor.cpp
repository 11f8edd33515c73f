// The floor of an off-screen frame with a globe texture on Mesa: a hand-written GLX program
// that makes a pbuffer context, decodes one JPEG into RGBA, builds its mipmaps on the CPU
// (a 2 x 2 box filter a level, as the snapshot does; the driver's own generation is several
// times slower on llvmpipe), uploads them, draws the texture once on a lit sphere that
// covers the picture as the snapshot's globe does (so that the PNG has as much detail to
// compress), reads the picture back and writes it as a PNG the way the snapshot writes its
// own (same colour type and compression level). No engine code.
// Usage: glx_texture_floor PICTURE.jpg WIDTH HEIGHT OUT.png
#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>
#include <png.h>


namespace {

// Manager has to stay the first member: libjpeg hands the error handler a pointer to it, and the
// handler casts that pointer back to the whole struct to reach Jump.
struct TJpegError {
  jpeg_error_mgr Manager;
  std::jmp_buf Jump;
};

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "glx_texture_floor: %s\n", what);
  std::exit(1);
}

// RGBA rows of the picture; exits on a bad file.
std::vector<unsigned char> DecodeRgba(const char* path, int& width, int& height) {
  FILE* file = std::fopen(path, "rb");
  if (!file) Fail("cannot open the picture");
  jpeg_decompress_struct info;
  TJpegError error;
  info.err = jpeg_std_error(&error.Manager);
  // An error_exit handler must not return to libjpeg, so this one jumps back to the setjmp below.
  // The jump target is set before the decompressor is created, so errors from the setup calls land
  // there too.
  error.Manager.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<TJpegError*>(c->err)->Jump, 1); };
  if (setjmp(error.Jump)) Fail("the picture is not a readable JPEG");
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, file);
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_EXT_RGBA;  // libjpeg-turbo writes the alpha byte itself
  jpeg_start_decompress(&info);
  width = static_cast<int>(info.output_width);
  height = static_cast<int>(info.output_height);
  // Widening before the multiplication keeps large pictures from overflowing int: 30000 x 20000 x
  // 4 is 2.4 billion bytes.
  std::vector<unsigned char> rgba(static_cast<std::size_t>(width) * height * 4);
  // jpeg_read_scanlines advances output_scanline, which both moves the row pointer on and ends the
  // loop.
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = &rgba[static_cast<std::size_t>(info.output_scanline) * width * 4];
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  std::fclose(file);
  return rgba;
}

// The next mipmap level of an RGBA level: each texel the mean of the 2 x 2 below it (the
// last row or column repeated where a side is odd).
std::vector<unsigned char> HalfLevel(const std::vector<unsigned char>& src, int w, int h, int& nw, int& nh) {
  nw = w > 1 ? w / 2 : 1;
  nh = h > 1 ? h / 2 : 1;
  std::vector<unsigned char> dst(static_cast<std::size_t>(nw) * nh * 4);
  for (int y = 0; y < nh; ++y) {
    const unsigned char* r0 = &src[static_cast<std::size_t>(std::min(2 * y, h - 1)) * w * 4];
    const unsigned char* r1 = &src[static_cast<std::size_t>(std::min(2 * y + 1, h - 1)) * w * 4];
    unsigned char* out = &dst[static_cast<std::size_t>(y) * nw * 4];
    for (int x = 0; x < nw; ++x) {
      const int x0 = std::min(2 * x, w - 1) * 4, x1 = std::min(2 * x + 1, w - 1) * 4;
      for (int c = 0; c < 4; ++c)
        out[x * 4 + c] = static_cast<unsigned char>((r0[x0 + c] + r0[x1 + c] + r1[x0 + c] + r1[x1 + c] + 2) / 4);
    }
  }
  return dst;
}

// The picture (bottom-up RGBA rows, as glReadPixels gives them) as an RGB PNG, opaque.
void WritePng(const char* path, const std::vector<unsigned char>& rgba, int w, int h) {
  FILE* file = std::fopen(path, "wb");
  if (!file) Fail("cannot write the PNG");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info || setjmp(png_jmpbuf(png))) Fail("the PNG could not be written");
  png_init_io(png, file);
  png_set_compression_level(png, 3);
  png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<unsigned char> row(static_cast<std::size_t>(w) * 3);
  for (int y = h - 1; y >= 0; --y) {
    const unsigned char* in = &rgba[static_cast<std::size_t>(y) * w * 4];
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) row[static_cast<std::size_t>(x) * 3 + c] = in[x * 4 + c];
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  if (std::fclose(file) != 0) Fail("the PNG could not be written");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) Fail("usage: glx_texture_floor PICTURE.jpg WIDTH HEIGHT OUT.png");
  const int w = std::atoi(argv[2]), h = std::atoi(argv[3]);
  if (w < 1 || h < 1 || w > 16384 || h > 16384) Fail("invalid size");
  Display* display = XOpenDisplay(nullptr);
  if (!display) Fail("no X display");
  const int attributes[] = {GLX_DRAWABLE_TYPE, GLX_PBUFFER_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT, GLX_RED_SIZE, 8,
                            GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, GLX_DEPTH_SIZE, 24, 0};
  int count = 0;
  GLXFBConfig* configs = glXChooseFBConfig(display, DefaultScreen(display), attributes, &count);
  if (!configs || count == 0) Fail("no pbuffer FBConfig");
  const int pbufferAttributes[] = {GLX_PBUFFER_WIDTH, w, GLX_PBUFFER_HEIGHT, h, 0};
  const GLXPbuffer pbuffer = glXCreatePbuffer(display, configs[0], pbufferAttributes);
  const GLXContext context = glXCreateNewContext(display, configs[0], GLX_RGBA_TYPE, nullptr, True);
  XFree(configs);
  if (!context || !glXMakeContextCurrent(display, pbuffer, pbuffer, context)) Fail("no context");

  int tw = 0, th = 0;
  {
    std::vector<unsigned char> level = DecodeRgba(argv[1], tw, th);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    int lw = tw, lh = th;
    for (int l = 0;; ++l) {
      glTexImage2D(GL_TEXTURE_2D, l, GL_RGBA8, lw, lh, 0, GL_RGBA, GL_UNSIGNED_BYTE, level.data());
      if (lw == 1 && lh == 1) break;
      int nw = 0, nh = 0;
      level = HalfLevel(level, lw, lh, nw, nh);
      lw = nw;
      lh = nh;
    }
  }  // the client copies go once the driver holds the texture

  glViewport(0, 0, w, h);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  // The globe as the snapshot frames it: 0.93 of the half height, longitude 180 in front,
  // lit by a light from the viewer's side over half ambient.
  glMatrixMode(GL_PROJECTION);
  const double aspect = double(w) / h;
  glOrtho(-aspect, aspect, -1, 1, -2, 2);
  glMatrixMode(GL_MODELVIEW);
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_CULL_FACE);
  glEnable(GL_LIGHTING);
  glEnable(GL_LIGHT0);
  const GLfloat light[] = {0.3f, 0.2f, 1, 0}, ambient[] = {0.5f, 0.5f, 0.5f, 1};
  glLightfv(GL_LIGHT0, GL_POSITION, light);
  glMaterialfv(GL_FRONT, GL_AMBIENT, ambient);
  glEnable(GL_TEXTURE_2D);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  const int slices = 32, stacks = 32;
  const float radius = 0.93f, pi = 3.14159265f;
  for (int j = 0; j < stacks; ++j) {
    glBegin(GL_QUAD_STRIP);
    for (int i = 0; i <= slices; ++i)
      for (const int k : {j + 1, j}) {
        const float lat = pi * (float(k) / stacks - 0.5f), lon = 2 * pi * float(i) / slices;
        // s = 0.5 (longitude 0) at the back, so longitude 180 faces the viewer.
        const float x = std::cos(lat) * std::sin(lon), y = std::sin(lat), z = std::cos(lat) * std::cos(lon);
        glNormal3f(x, y, z);
        glTexCoord2f(float(i) / slices, 1 - float(k) / stacks);  // row 0 of the picture is the north
        glVertex3f(radius * x, radius * y, radius * z);
      }
    glEnd();
  }
  std::vector<unsigned char> picture(static_cast<std::size_t>(w) * h * 4);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, picture.data());
  const std::size_t centre = (static_cast<std::size_t>(h / 2) * w + w / 2) * 4;
  const bool drawn = (picture[centre] | picture[centre + 1] | picture[centre + 2]) != 0 && picture[0] == 0;

  glXMakeContextCurrent(display, 0, 0, nullptr);
  glXDestroyContext(display, context);
  glXDestroyPbuffer(display, pbuffer);
  XCloseDisplay(display);
  if (!drawn) Fail("the textured quad was not drawn");
  WritePng(argv[4], picture, w, h);
  std::printf("%dx%d texture drawn into %dx%d\n", tw, th, w, h);
  return 0;
}
