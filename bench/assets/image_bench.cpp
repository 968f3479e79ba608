// Images per second through optimize_image: one 2000x1500 JPEG to three
// widths (640, 1280 and its own 2000), each as lossless WebP and JPEG q80.
// bench/assets/run.sh runs the same work through the npm package sharp.
#include <benchmark/benchmark.h>
#include <vips/vips8>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "transform/image.hpp"

namespace {

using vornel::transform::ImageOutputFormat;

// A photo-like test image: smooth gradients with grain, so neither encoder
// gets an easy flat picture. VORNEL_BENCH_IMAGE names a file to use instead.
const std::string& photo() {
  static const std::string bytes = [] {
    if (const char* path = std::getenv("VORNEL_BENCH_IMAGE")) {
      std::ifstream in(path, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), {});
    }
    (void)vornel::transform::decode_image("");  // starts the codec
    using vips::VImage;
    VImage xy = VImage::xyz(2000, 1500);
    VImage noise = VImage::gaussnoise(2000, 1500, VImage::option()->set("sigma", 12.0));
    VImage r = xy[0] * (200.0 / 2000) + noise + 30;
    VImage g = xy[1] * (180.0 / 1500) + noise * 0.7 + 40;
    VImage b = (xy[0] + xy[1]) * (120.0 / 3500) + noise * 0.5 + 60;
    VImage rgb = r.bandjoin(g).bandjoin(b).cast(VIPS_FORMAT_UCHAR)
                     .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    VipsBlob* blob = rgb.jpegsave_buffer(VImage::option()->set("Q", 90));
    std::size_t len = 0;
    const void* data = vips_blob_get(blob, &len);
    std::string out(static_cast<const char*>(data), len);
    vips_area_unref(VIPS_AREA(blob));
    if (const char* save = std::getenv("VORNEL_BENCH_SAVE_IMAGE")) std::ofstream(save, std::ios::binary) << out;
    return out;
  }();
  return bytes;
}

void optimize(benchmark::State& state) {
  const std::string& jpeg = photo();
  vornel::transform::ImageOptimizeRequest request{
      {ImageOutputFormat::webp, ImageOutputFormat::jpeg}, {640, 1280}, false, 80};
  std::size_t variants = 0;
  for (auto _ : state) {
    auto r = vornel::transform::optimize_image(jpeg, "photo.jpg", request);
    if (!r) {
      state.SkipWithError(r.error().message().c_str());
      return;
    }
    variants = r->variants.size();
    benchmark::DoNotOptimize(r->variants.data());
  }
  state.counters["images/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["copies"] = static_cast<double>(variants);
}

}  // namespace

BENCHMARK(optimize)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);
