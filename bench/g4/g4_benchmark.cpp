// The Group 4 coder alone, ours beside libtiff's: encode and decode in pixels a second, on the A0
// drawing at 400 dpi (bench-drawing's) and on an A4 page of random noise at 200 dpi (every pel a
// coin toss: the worst case for run coding). The rows are made once, in memory; the coded bytes
// go to a sink that keeps them in a buffer reused from run to run.
//
//   bench-g4 [--drawing=SHEET:DPI] [--noise=SHEET:DPI] [Google Benchmark flags]
//
// (defaults A0:400 and A4:200; bench/measure --smoke gives small sheets).

#include "Paper.h"
#include "ScanlineRasterizer.h"
#include "TechnicalDrawing.h"
#include <zbfiler/g4/Decoder.h>
#include <zbfiler/g4/Encoder.h>
#include <zbfiler/g4libtiff/LibtiffDecoder.h>
#include <zbfiler/g4libtiff/LibtiffEncoder.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Times two Group 4 coders on the same two pages, in both directions. main first takes the sheet
// flags out of argv into the two globals below, then hands over to Google Benchmark. The first
// benchmark that needs a page builds it through drawing() or noise(), which keep it for the rest
// of the run, so the flags must be read before either is called. A page carries its raw rows and
// the bytes our encoder made of them: the decoders read those bytes, and libtiff's encoder is
// compared with them.
struct Sheet {
    std::string paper;
    int dpi;
};
Sheet drawingSheet { "A0", 400 };
Sheet noiseSheet { "A4", 200 };

// Rows lie back to back, rowBytes() each, so row y starts at y * rowBytes(). The coded bytes are
// derived from the rows and must be made after them.
struct Page {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rows;
    std::vector<std::uint8_t> coded;

    // Rounds up to whole bytes: a width of 1654 gives 207 bytes, the last with 2 spare bits.
    std::size_t rowBytes() const { return (static_cast<std::size_t>(width) + 7) / 8; }
    // Widened before multiplying, since 70000 by 70000 pixels would already overflow 32 bits.
    double pixels() const { return static_cast<double>(width) * height; }
};

// Needs the size and rows filled in. It appends to coded without clearing it, so it may run only
// once for a page.
void codeOnce(Page& page)
{
    g4::Encoder encoder(page.width, [&page](const std::uint8_t* d, std::size_t n) {
        page.coded.insert(page.coded.end(), d, d + n);
        return true;
    });
    for (std::uint32_t y = 0; y < page.height; ++y)
        encoder.encodeRow(&page.rows[y * page.rowBytes()]);
    encoder.finish();
}

const Page& drawing()
{
    // Built on the first call only. The benchmarks call this ahead of their timed loops, so
    // drawing and first coding are not measured.
    static const Page page = [] {
        const Paper paper = *Paper::iso(drawingSheet.paper);
        const int dpi = drawingSheet.dpi;
        Page p;
        p.width = static_cast<std::uint32_t>(Paper::pixels(paper.widthMm, dpi));
        p.height = static_cast<std::uint32_t>(Paper::pixels(paper.heightMm, dpi));
        ScanlineRasterizer raster(
            composeTechnicalDrawing(paper.widthMm, paper.heightMm, dpi / 25.4, 1),
            static_cast<int>(p.width), static_cast<int>(p.height));
        // The rasterizer's rows must be exactly rowBytes() long, as all later indexing assumes
        // that stride.
        p.rows.reserve(p.rowBytes() * p.height);
        while (const RowBuffer* row = raster.next())
            p.rows.insert(p.rows.end(), row->data(), row->data() + row->size());
        codeOnce(p);
        return p;
    }();
    return page;
}

const Page& noise()
{
    static const Page page = [] {
        const Paper paper = *Paper::iso(noiseSheet.paper);
        Page p;
        p.width = static_cast<std::uint32_t>(Paper::pixels(paper.widthMm, noiseSheet.dpi));
        p.height = static_cast<std::uint32_t>(Paper::pixels(paper.heightMm, noiseSheet.dpi));
        // The fixed seed gives the same noise in each run, which keeps results comparable.
        std::mt19937_64 random(42);
        p.rows.resize(p.rowBytes() * p.height);
        for (auto& b : p.rows)
            b = static_cast<std::uint8_t>(random());
        codeOnce(p);
        return p;
    }();
    return page;
}

void reportRate(benchmark::State& state, const Page& page)
{
    // The library multiplies this by the iterations and divides by the time: 10 passes over 4
    // million pixels in 2 seconds give 20 million a second.
    state.counters["pixels_per_second"]
        = benchmark::Counter(page.pixels(), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["coded_bytes"] = static_cast<double>(page.coded.size());
}

template <const Page& (*Make)()> void encodeOurs(benchmark::State& state)
{
    const Page& page = Make();
    std::vector<std::uint8_t> out;
    // Room for the known result plus some slack; clear() keeps the capacity, so the loop does not
    // time reallocation.
    out.reserve(page.coded.size() + 4096);
    for (auto _ : state) {
        out.clear();
        // A new encoder for each pass, so its setup and finish() count in the time.
        g4::Encoder encoder(page.width, [&out](const std::uint8_t* d, std::size_t n) {
            out.insert(out.end(), d, d + n);
            return true;
        });
        for (std::uint32_t y = 0; y < page.height; ++y)
            encoder.encodeRow(&page.rows[y * page.rowBytes()]);
        encoder.finish();
        benchmark::DoNotOptimize(out.data());
    }
    reportRate(state, page);
}

template <const Page& (*Make)()> void encodeLibtiff(benchmark::State& state)
{
    const Page& page = Make();
    std::vector<std::uint8_t> out;
    out.reserve(page.coded.size() + 4096);
    std::vector<std::uint8_t> scratch(page.rowBytes());
    for (auto _ : state) {
        out.clear();
        g4libtiff::LibtiffEncoder encoder(
            page.width, page.height, [&out](const std::uint8_t* d, std::size_t n) {
                out.insert(out.end(), d, d + n);
                return true;
            });
        // The copy falls inside the timed loop and so counts towards libtiff's figure.
        for (std::uint32_t y = 0; y < page.height; ++y) {
            // libtiff may write into a row it codes: each gets a copy, as the host's buffer would.
            std::memcpy(scratch.data(), &page.rows[y * page.rowBytes()], scratch.size());
            encoder.writeRows(scratch.data(), 1);
        }
        encoder.finish();
        benchmark::DoNotOptimize(out.data());
    }
    // Compared after the loop, outside the timing, and so on the last pass's output. A mismatch
    // turns the result into an error.
    if (out != page.coded)
        state.SkipWithError("libtiff's bytes differ from ours");
    reportRate(state, page);
}

template <const Page& (*Make)()> void decodeOurs(benchmark::State& state)
{
    const Page& page = Make();
    std::vector<std::uint8_t> row(page.rowBytes());
    for (auto _ : state) {
        g4::Decoder decoder(page.width, g4::memorySource(page.coded));
        for (std::uint32_t y = 0; y < page.height; ++y) {
            // Each row overwrites the one before. After SkipWithError the loop must be left, and
            // returning also skips the rate.
            if (const auto& decoded = decoder.decodeRow(row.data()); !decoded) {
                state.SkipWithError(decoded.text.c_str());
                return;
            }
        }
        benchmark::DoNotOptimize(row.data());
    }
    reportRate(state, page);
}

template <const Page& (*Make)()> void decodeLibtiff(benchmark::State& state)
{
    const Page& page = Make();
    // The coded bytes sit behind kHeaderSize bytes of room, while open() is told the length of the
    // coded part alone. The buffer is laid out once and serves all passes.
    std::vector<std::uint8_t> file(g4libtiff::LibtiffDecoder::kHeaderSize + page.coded.size());
    std::memcpy(
        file.data() + g4libtiff::LibtiffDecoder::kHeaderSize, page.coded.data(), page.coded.size());
    std::vector<std::uint8_t> row(page.rowBytes());
    for (auto _ : state) {
        g4libtiff::LibtiffDecoder decoder;
        if (!decoder.open(file, page.width, page.height, page.coded.size())) {
            state.SkipWithError(decoder.problem().c_str());
            return;
        }
        for (std::uint32_t y = 0; y < page.height; ++y) {
            if (!decoder.readRow(row.data())) {
                state.SkipWithError(decoder.problem().c_str());
                return;
            }
        }
        benchmark::DoNotOptimize(row.data());
    }
    reportRate(state, page);
}

// Pages are built on demand, so a filter that picks only the noise names never draws the sheet.
BENCHMARK(encodeOurs<drawing>)->Name("encode/drawing/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(encodeLibtiff<drawing>)->Name("encode/drawing/libtiff")->Unit(benchmark::kMillisecond);
BENCHMARK(decodeOurs<drawing>)->Name("decode/drawing/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(decodeLibtiff<drawing>)->Name("decode/drawing/libtiff")->Unit(benchmark::kMillisecond);
BENCHMARK(encodeOurs<noise>)->Name("encode/noise/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(encodeLibtiff<noise>)->Name("encode/noise/libtiff")->Unit(benchmark::kMillisecond);
BENCHMARK(decodeOurs<noise>)->Name("decode/noise/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(decodeLibtiff<noise>)->Name("decode/noise/libtiff")->Unit(benchmark::kMillisecond);

} // namespace

// --drawing=SHEET:DPI and --noise=SHEET:DPI, taken out before Google Benchmark reads the rest.
static bool takeSheet(const char* arg, const char* flag, Sheet& sheet)
{
    const std::size_t n = std::strlen(flag);
    // The flag text includes its equals sign, so a bare --drawing is not taken and stays for the
    // library to judge.
    if (std::strncmp(arg, flag, n) != 0)
        return false;
    const std::string value = arg + n;
    // A4:200 splits at index 2 into A4 and 200. atoi gives 0 where no number follows the colon, so
    // A4: is refused too.
    const auto colon = value.find(':');
    if (colon == std::string::npos || !Paper::iso(value.substr(0, colon))
        || std::atoi(value.c_str() + colon + 1) <= 0) {
        std::fprintf(stderr, "bench-g4: %s wants SHEET:DPI, such as A4:200\n", flag);
        std::exit(2);
    }
    sheet = { value.substr(0, colon), std::atoi(value.c_str() + colon + 1) };
    return true;
}

int main(int argc, char** argv)
{
    // Closes the gaps in place, keeping the program name at 0. kept never passes i, so no unread
    // argument is overwritten: with --noise=A4:100 first and a library flag second, the latter
    // moves from 2 to 1 and argc becomes 2.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (!takeSheet(argv[i], "--drawing=", drawingSheet)
            && !takeSheet(argv[i], "--noise=", noiseSheet))
            argv[kept++] = argv[i];
    }
    argc = kept;
    benchmark::Initialize(&argc, argv);
    // Whatever neither takeSheet nor the library recognised is misuse, and stops the run before
    // any page is built.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
