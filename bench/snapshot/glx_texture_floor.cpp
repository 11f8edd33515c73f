// The floor of an off-screen frame with a globe texture on Mesa: a hand-written GLX program
// that makes a pbuffer context, decodes one JPEG into RGBA, uploads it with the driver's
// mipmap generation, draws it once on a quad and reads the picture back. No engine code.
// Usage: glx_texture_floor PICTURE.jpg WIDTH HEIGHT
#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>


namespace {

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
  error.Manager.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<TJpegError*>(c->err)->Jump, 1); };
  if (setjmp(error.Jump)) Fail("the picture is not a readable JPEG");
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, file);
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_EXT_RGBA;  // libjpeg-turbo writes the alpha byte itself
  jpeg_start_decompress(&info);
  width = static_cast<int>(info.output_width);
  height = static_cast<int>(info.output_height);
  std::vector<unsigned char> rgba(static_cast<std::size_t>(width) * height * 4);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = &rgba[static_cast<std::size_t>(info.output_scanline) * width * 4];
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  std::fclose(file);
  return rgba;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) Fail("usage: glx_texture_floor PICTURE.jpg WIDTH HEIGHT");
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
    const std::vector<unsigned char> rgba = DecodeRgba(argv[1], tw, th);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, GL_TRUE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, tw, th, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  }  // the client copy goes once the driver holds the texture

  glViewport(0, 0, w, h);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glEnable(GL_TEXTURE_2D);
  glBegin(GL_QUADS);
  glTexCoord2f(0, 0);
  glVertex2f(-0.9f, -0.9f);
  glTexCoord2f(1, 0);
  glVertex2f(0.9f, -0.9f);
  glTexCoord2f(1, 1);
  glVertex2f(0.9f, 0.9f);
  glTexCoord2f(0, 1);
  glVertex2f(-0.9f, 0.9f);
  glEnd();
  std::vector<unsigned char> picture(static_cast<std::size_t>(w) * h * 4);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, picture.data());
  const std::size_t centre = (static_cast<std::size_t>(h / 2) * w + w / 2) * 4;
  const bool drawn = (picture[centre] | picture[centre + 1] | picture[centre + 2]) != 0 && picture[0] == 0;

  glXMakeContextCurrent(display, 0, 0, nullptr);
  glXDestroyContext(display, context);
  glXDestroyPbuffer(display, pbuffer);
  XCloseDisplay(display);
  if (!drawn) Fail("the textured quad was not drawn");
  std::printf("%dx%d texture drawn into %dx%d\n", tw, th, w, h);
  return 0;
}
