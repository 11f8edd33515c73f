// Decoding Earth.jpg through the picture layer against libjpeg-turbo's own tjDecompress2,
// and the CPU mipmap chain of the 2048 x 1024 map. Results are checked before timing.
#include "BenchGoals.h"
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <Nuv/NuvGraphics.h>
#include <Nuv/NuvPictures.h>

using namespace nuv;

namespace {

// The goals this run checks (BenchGoals.h): a missed one fails the run.
TBenchGoals Goals;

// Filled once by main; the checks and benchmarks only read it, so no timing includes disk access.
std::string gJpeg;

// Returns an empty string when the file cannot be opened; main tests for that.
std::string ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Reads the header first, which sets width and height, then decodes unless out is null. Callers
// call it once with null to learn the size, allocate width * height * 3 bytes and call again. Rows
// have no padding, so 2048 x 1024 needs 6,291,456 bytes. A failure in either step ends the
// process, so callers get no error to handle.
void TurboDecode(tjhandle tj, unsigned char* out, int& width, int& height) {
  int subsamp, colorspace;
  if (tjDecompressHeader3(tj, reinterpret_cast<const unsigned char*>(gJpeg.data()),
                          static_cast<unsigned long>(gJpeg.size()), &width, &height, &subsamp,
                          &colorspace) != 0 ||
      (out && tjDecompress2(tj, reinterpret_cast<const unsigned char*>(gJpeg.data()),
                            static_cast<unsigned long>(gJpeg.size()), out, width, width * 3,
                            height, TJPF_BGR, 0) != 0)) {
    std::fprintf(stderr, "tjDecompress2: %s\n", tjGetErrorStr2(tj));
    std::exit(1);
  }
}

void BM_LayerDecode(benchmark::State& state) {
  for (auto _ : state) {
    // The picture is created and destroyed inside the loop, so its memory management is timed
    // along with the decode.
    TNuvPicture p = LoadJPEGFromMemory(gJpeg.data(), gJpeg.size(), "Earth.jpg");
    benchmark::DoNotOptimize(p.Bits());
  }
}

void BM_TurboDecodeFreshBuffer(benchmark::State& state) {
  tjhandle tj = tjInitDecompress();
  int w, h;
  TurboDecode(tj, nullptr, w, h);
  for (auto _ : state) {
    // new without parentheses leaves the bytes unset, so no clearing is timed, but allocation and
    // release are. TurboDecode also reads the header again in each iteration.
    std::unique_ptr<unsigned char[]> out(new unsigned char[std::size_t(w) * h * 3]);
    TurboDecode(tj, out.get(), w, h);
    benchmark::DoNotOptimize(out.get());
  }
  tjDestroy(tj);
}

void BM_TurboDecodeReusedBuffer(benchmark::State& state) {
  tjhandle tj = tjInitDecompress();
  int w, h;
  TurboDecode(tj, nullptr, w, h);
  // Allocated and zeroed before the loop, so the iterations pay for neither.
  std::vector<unsigned char> out(std::size_t(w) * h * 3);
  for (auto _ : state) {
    TurboDecode(tj, out.data(), w, h);
    benchmark::DoNotOptimize(out.data());
  }
  tjDestroy(tj);
}

void BM_PictureToBitmap32(benchmark::State& state) {
  TNuvPicture p = LoadJPEGFromMemory(gJpeg.data(), gJpeg.size(), "Earth.jpg");
  // The decoded picture and the target bitmap both outlive the loop, so only the repeated Assign
  // is timed.
  TNuvBitmap32 b;
  for (auto _ : state) {
    b.Assign(&p);
    benchmark::DoNotOptimize(b.Data());
  }
}

void BM_MipmapChain(benchmark::State& state) {
  TNuvPicture p = LoadJPEGFromMemory(gJpeg.data(), gJpeg.size(), "Earth.jpg");
  TNuvBitmap32 b;
  b.Assign(&p);
  for (auto _ : state) {
    TNuvMipmapChain chain(b.Data(), b.Width(), b.Height());
    benchmark::DoNotOptimize(chain.Level(chain.LevelCount() - 1).Pixels);
  }
}

BENCHMARK(BM_LayerDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TurboDecodeFreshBuffer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TurboDecodeReusedBuffer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PictureToBitmap32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MipmapChain)->Unit(benchmark::kMillisecond);

// Both decoders give the same pixels; the chain's levels are the box filter of the ones above.
void CheckResults() {
  const TNuvPicture p = LoadJPEGFromMemory(gJpeg.data(), gJpeg.size(), "Earth.jpg");
  tjhandle tj = tjInitDecompress();
  int w, h;
  TurboDecode(tj, nullptr, w, h);
  std::vector<unsigned char> out(std::size_t(w) * h * 3);
  TurboDecode(tj, out.data(), w, h);
  tjDestroy(tj);
  // The sizes are compared first, so memcmp runs only when both images have the same dimensions.
  // To match, Bits() has to hold unpadded rows in the same BGR order.
  if (w != p.Width() || h != p.Height() || std::memcmp(out.data(), p.Bits(), out.size()) != 0) {
    std::fprintf(stderr, "check failed: the layer's pixels differ from tjDecompress2's\n");
    std::exit(1);
  }
  TNuvBitmap32 b;
  b.Assign(const_cast<TNuvPicture*>(&p));
  const TNuvMipmapChain chain(b.Data(), b.Width(), b.Height());
  // Halving 2048 down to 1 takes 11 steps, which with the full-size level 0 makes 12. The height
  // already reaches 1 at level 10 (2 x 1).
  if (chain.LevelCount() != 12) {
    std::fprintf(stderr, "check failed: %d levels for 2048 x 1024\n", chain.LevelCount());
    std::exit(1);
  }
  for (int l = 1; l < chain.LevelCount(); ++l) {
    const TNuvMipmapLevel& up = chain.Level(l - 1);
    const TNuvMipmapLevel& lv = chain.Level(l);
    for (int y = 0; y < lv.Height; ++y)
      for (int x = 0; x < lv.Width * 4; ++x) {
        // x counts bytes, not pixels: x = 7 is channel 3 of pixel 1.
        const int c = x & 3, px = x >> 2;
        auto at = [&](int ux, int uy) {
          return int(up.Pixels[(std::size_t(std::min(uy, up.Height - 1)) * up.Width +
                                std::min(ux, up.Width - 1)) * 4 + c]);
        };
        // A level above with a single row leaves two samples to average instead of four. Adding
        // half the divisor rounds halves up: 10, 10, 11, 11 sum to 42, and (42 + 2) / 4 is 11.
        const int expected = up.Height == 1
            ? (at(2 * px, 0) + at(2 * px + 1, 0) + 1) / 2
            : (at(2 * px, 2 * y) + at(2 * px + 1, 2 * y) + at(2 * px, 2 * y + 1) +
               at(2 * px + 1, 2 * y + 1) + 2) / 4;
        if (lv.Pixels[std::size_t(y) * lv.Width * 4 + x] != expected) {
          std::fprintf(stderr, "check failed: mipmap level %d at %d,%d\n", l, px, y);
          std::exit(1);
        }
      }
  }
}

class TRecorder : public benchmark::ConsoleReporter {
public:
  std::map<std::string, double> Times;  // real time per iteration, ms
  void ReportRuns(const std::vector<Run>& runs) override {
    // The adjusted time is in the benchmark's own unit, so these are milliseconds only because the
    // registrations ask for kMillisecond. A later run with the same name overwrites the earlier
    // one.
    for (const Run& r : runs) Times[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  gJpeg = ReadFile(NUV_EARTH_JPG);
  if (gJpeg.empty()) {
    std::fprintf(stderr, "cannot read %s\n", NUV_EARTH_JPG);
    return 1;
  }
  CheckResults();
  benchmark::Initialize(&argc, argv);
  TRecorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  auto& t = recorder.Times;
  // A command-line filter may leave benchmarks out. Testing with count matters because operator[]
  // would insert a missing name with time 0 and spoil the ratios.
  if (t.count("BM_LayerDecode") && t.count("BM_TurboDecodeFreshBuffer") && t.count("BM_TurboDecodeReusedBuffer")) {
    std::printf("decode speed of the layer relative to tjDecompress2 (goal >= 0.95x):\n");
    // Speed is the inverse of time, so the layer's time is the divisor: 19 ms for tjDecompress2
    // against 20 ms for the layer gives 0.95x.
    std::printf("  vs tjDecompress2 into a new buffer:    %.3fx\n",
                t["BM_TurboDecodeFreshBuffer"] / t["BM_LayerDecode"]);
    std::printf("  vs tjDecompress2 into a reused buffer: %.3fx\n",
                t["BM_TurboDecodeReusedBuffer"] / t["BM_LayerDecode"]);
    Goals.AtLeast("decode speed / tjDecompress2 into a new buffer", t["BM_TurboDecodeFreshBuffer"] / t["BM_LayerDecode"], 0.95);
    Goals.AtLeast("decode speed / tjDecompress2 into a reused buffer", t["BM_TurboDecodeReusedBuffer"] / t["BM_LayerDecode"], 0.95);
  } else {
    Goals.Require("the decode benchmarks ran (none filtered out)", false);
  }
  if (t.count("BM_MipmapChain"))
    std::printf("CPU mipmap chain of 2048 x 1024 (12 levels): %.2f ms\n", t["BM_MipmapChain"]);
  benchmark::Shutdown();
  return Goals.Exit();
}
