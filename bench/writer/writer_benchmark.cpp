// bench-writer: the cost of the module on the save path. The header alone, and coded data passed
// through a writer against the same writes made straight to the stream, in memory (a reused
// buffer) and to a file in /tmp (or $TMPDIR); and one page's file on the host's buffered file
// stream against a stream that makes a system call for each write and seek.
//
// Extra option: --data-mib=N, the data passed in each pass-through run (default 256).

#include "FdStream.h"
#include "MemoryStream.h"
#ifdef ZBFILER_BENCH_FILESTREAM
#include <zbfiler/host/FileError.h>
#include <zbfiler/host/FileStream.h>
#endif
#include <zbfiler/testing/LoadedModule.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::uint32_t kChunk = 64 * 1024;
constexpr int kHeaderSize = 2048;
constexpr std::size_t kMemoryCapacity = 16u << 20; // memory traffic without holding the file

std::uint32_t wordOf(float f)
{
    std::uint32_t w;
    std::memcpy(&w, &f, sizeof w);
    return w;
}

/// The attributes a host sets for an A0 sheet at 400 dpi.
bool setTags(ZbFileWriter& writer)
{
    const std::array<std::pair<Tag, std::uint32_t>, 10> tags = { { { tag::ImageWidth, 13244 },
        { tag::ImageLength, 18724 }, { tag::BitsPerSample, 1 }, { tag::SamplesPerPixel, 1 },
        { tag::Compression, 0 }, { tag::PhotometricInterpretation, 0 }, { tag::Orientation, 0 },
        { tag::XResolution, wordOf(400.0f) }, { tag::YResolution, wordOf(400.0f) },
        { tag::ResolutionUnit, 2 } } };
    for (const auto& [t, value] : tags)
        if (writer.setTag(t, &value) != 1)
            return false;
    return true;
}

void headerEmission(benchmark::State& state, ZbFileAnalyzer* analyzer)
{
    MemoryStream stream; // discards
    const char none = 0;
    for (auto _ : state) {
        std::unique_ptr<ZbFileWriter> writer(analyzer->createWriter(&stream));
        if (!writer || !setTags(*writer) || writer->open(1) != 1
            || writer->write(0, &none, 0) != 1) {
            state.SkipWithError("the writer refused the header");
            break;
        }
        writer->close();
    }
    if (stream.length() != kHeaderSize)
        state.SkipWithError("the header is not 2048 bytes");
    state.SetItemsProcessed(state.iterations());
}

/// One file of `writes` 64 KiB writes through a writer, or with `analyzer` null straight to
/// the stream after `prefix` bytes in place of the header; the seconds it took, or a negative
/// number if a step failed.
double oneFile(ZbFileAnalyzer* analyzer, ZbStream* stream, const std::vector<char>& chunk,
    std::size_t writes, int prefix = 0)
{
    static const std::vector<char> header(kHeaderSize, ' ');
    const auto start = std::chrono::steady_clock::now();
    if (analyzer != nullptr) {
        std::unique_ptr<ZbFileWriter> writer(analyzer->createWriter(stream));
        if (!writer || !setTags(*writer) || writer->open(1) != 1)
            return -1;
        for (std::size_t i = 0; i < writes; ++i)
            if (writer->write(0, chunk.data(), kChunk) != 1)
                return -1;
        writer->close();
    } else {
        if (stream->open(1) == 0 || stream->write(header.data(), prefix) != prefix)
            return -1;
        for (std::size_t i = 0; i < writes; ++i)
            if (stream->write(chunk.data(), static_cast<int>(kChunk)) != static_cast<int>(kChunk))
                return -1;
        stream->close();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

/// Each iteration writes three files, in rotating order so that drifts of the machine touch all
/// alike: through the writer; straight to the stream after 2048 bytes in place of the header,
/// so that the data lies at the same offsets (the fair comparison); and straight to the stream
/// from offset 0, which shows what data off page alignment costs a file. The time is the
/// writer's; the counters give the medians and the medians of the paired ratios.
void passThrough(
    benchmark::State& state, ZbFileAnalyzer* analyzer, ZbStream* stream, std::size_t bytes)
{
    std::vector<char> chunk(kChunk);
    for (std::size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = static_cast<char>(i * 2654435761u >> 24); // coded data has no long runs
    const std::size_t writes = bytes / kChunk;
    enum { Writer, Direct, Aligned, Kinds };
    std::array<std::vector<double>, Kinds> seconds;
    std::vector<double> perDirect;
    std::vector<double> perAligned;
    int turn = 0;
    for (auto _ : state) {
        std::array<double, Kinds> t {};
        for (int i = 0; i < Kinds; ++i) {
            const int kind = (turn + i) % Kinds;
            t[static_cast<std::size_t>(kind)] = kind == Writer
                ? oneFile(analyzer, stream, chunk, writes)
                : oneFile(nullptr, stream, chunk, writes, kind == Direct ? kHeaderSize : 0);
        }
        turn = (turn + 1) % Kinds;
        if (*std::min_element(t.begin(), t.end()) <= 0) {
            state.SkipWithError("a step of the file failed");
            break;
        }
        state.SetIterationTime(t[Writer]);
        for (std::size_t k = 0; k < t.size(); ++k)
            seconds[k].push_back(t[k]);
        perDirect.push_back(t[Writer] / t[Direct]);
        perAligned.push_back(t[Writer] / t[Aligned]);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * writes * kChunk));
    state.counters["writer_ms"] = median(seconds[Writer]) * 1e3;
    state.counters["direct_ms"] = median(seconds[Direct]) * 1e3;
    state.counters["aligned_ms"] = median(seconds[Aligned]) * 1e3;
    state.counters["writer_per_direct"] = median(perDirect);
    state.counters["writer_per_aligned"] = median(perAligned);
}

#ifdef ZBFILER_BENCH_FILESTREAM
/// The file of one A4 page at 200 dpi as zbhost writes it: the header through the writer, the
/// page's coded data (about 25 KiB) in one piece, the close. Nothing is committed.
double pageFile(ZbFileAnalyzer* analyzer, ZbStream& stream, const std::vector<char>& data)
{
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<ZbFileWriter> writer(analyzer->createWriter(&stream));
    if (!writer || !setTags(*writer) || writer->open(1) != 1
        || writer->write(0, data.data(), static_cast<std::uint32_t>(data.size())) != 1)
        return -1;
    writer->close();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// Each iteration writes the page's file twice, in turn first: on FdStream, one system call for
/// each of the header's 27 writes and 11 seeks, as the host's stream used to be; and on the
/// host's FileStream, which gathers them in its buffer. The time is FileStream's; the counters
/// give the medians and the median of the paired ratios.
void pageFileStreams(benchmark::State& state, ZbFileAnalyzer* analyzer, std::string path)
{
    const std::vector<char> data(25 * 1024, 0x5a);
    std::vector<double> direct;
    std::vector<double> buffered;
    std::vector<double> ratio;
    bool fdFirst = true;
    for (auto _ : state) {
        double t[2] = {};
        for (int i = 0; i < 2; ++i) {
            if ((i == 0) == fdFirst) {
                FdStream stream(path);
                t[0] = pageFile(analyzer, stream, data);
            } else {
                host::FileStream stream(path); // its temporary is removed, uncommitted
                t[1] = pageFile(analyzer, stream, data);
                try {
                    stream.throwIfFailed();
                } catch (const host::FileError&) {
                    t[1] = -1;
                }
            }
        }
        fdFirst = !fdFirst;
        if (t[0] <= 0 || t[1] <= 0) {
            state.SkipWithError("a step of the file failed");
            break;
        }
        state.SetIterationTime(t[1]);
        direct.push_back(t[0]);
        buffered.push_back(t[1]);
        ratio.push_back(t[1] / t[0]);
    }
    ::unlink(path.c_str());
    state.counters["direct_us"] = median(direct) * 1e6;
    state.counters["buffered_us"] = median(buffered) * 1e6;
    state.counters["buffered_per_direct"] = median(ratio);
}
#endif

/// Takes --data-mib=N out of the arguments; the data size in bytes, or 0 if N is not valid.
std::size_t takeDataSize(int& argc, char** argv)
{
    constexpr std::string_view kFlag = "--data-mib=";
    std::size_t mib = 256;
    int kept = 0;
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i > 0 && arg.substr(0, kFlag.size()) == kFlag) {
            char* end = nullptr;
            const unsigned long n = std::strtoul(argv[i] + kFlag.size(), &end, 10);
            mib = (*end == '\0' && n > 0 && n <= 1024) ? n : 0;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    return mib << 20;
}

std::string scratchPath()
{
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/bench-writer-" + std::to_string(getpid())
        + ".cal";
}

} // namespace

int main(int argc, char** argv)
{
    const std::size_t bytes = takeDataSize(argc, argv);
    if (bytes == 0) {
        std::fprintf(stderr, "bench-writer: --data-mib takes 1 to 1024\n");
        return 2;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;

    try {
        LoadedModule module;
        const std::unique_ptr<ZbFileAnalyzer> analyzer = module.analyzer();
        if (!analyzer) {
            std::fprintf(stderr, "bench-writer: the module made no analyzer\n");
            return 1;
        }
        MemoryStream memory(kMemoryCapacity);
        const std::string path = scratchPath();
        FdStream file(path);
        ZbFileAnalyzer* a = analyzer.get();

        benchmark::RegisterBenchmark("header/discard", headerEmission, a);
        const std::pair<const char*, ZbStream*> targets[]
            = { { "memory", &memory }, { "file", &file } };
        for (const auto& [name, stream] : targets)
            benchmark::RegisterBenchmark(
                (std::string("passthrough/") + name).c_str(), passThrough, a, stream, bytes)
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime();
#ifdef ZBFILER_BENCH_FILESTREAM
        benchmark::RegisterBenchmark("stream/page", pageFileStreams, a, path + ".page")
            ->Unit(benchmark::kMicrosecond)
            ->UseManualTime();
#endif
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        ::unlink(path.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench-writer: %s\n", e.what());
        return 1;
    }
    return 0;
}
