// Every allocation that one whole file needs, failed in turn, and every one from the n-th on:
// the factories answer null, a header that gets no buffer makes write answer 0 without touching
// the stream, a later write still produces the complete file, and nothing leaks. The module,
// loaded with dlopen, binds to this program's operator new as it would to libstdc++'s; the first
// test proves it by counting newZbFileAnalyzer's allocations.

#include "FaultyNew.h"
#include "ImageRecipe.h"
#include <zbfiler/testing/LoadedModule.h>
#include <zbfiler/testing/RecordingStream.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

using faultynew::Mode;

struct Outcome {
    std::size_t analyzerAllocations = 0; // counted while newZbFileAnalyzer ran
    bool analyzerMade = false;
    bool writerMade = false;
    int firstWrite = -1;
    int secondWrite = -1;
    std::size_t callsInFirstWrite = 0;
    std::size_t callsInSecondWrite = 0;
    std::size_t allocations = 0;
    std::size_t failures = 0;
    long outstanding = 0;
    RecordingStream stream;
};

// The road of one file, from the analyzer to the destroyed writer, with allocation `failAt`
// failing as `mode` says. A write refused once is tried again, as a host may.
void saveOneFile(const LoadedModule& module, std::size_t failAt, Mode mode, Outcome& out)
{
    const ImageRecipe recipe;
    // The stream must not allocate while the allocator is armed.
    out.stream.bytes.reserve(8192);
    out.stream.calls.reserve(256);

    faultynew::arm(failAt, mode);
    {
        std::unique_ptr<ZbFileAnalyzer> analyzer(module.newAnalyzer());
        out.analyzerAllocations = faultynew::allocations();
        out.analyzerMade = analyzer != nullptr;
        std::unique_ptr<ZbFileWriter> writer(
            analyzer ? analyzer->createWriter(&out.stream) : nullptr);
        out.writerMade = writer != nullptr;
        if (writer && setAttributes(*writer, recipe) && writer->open(1) == 1) {
            const auto size = static_cast<std::uint32_t>(recipe.data.size());
            std::size_t before = out.stream.calls.size();
            out.firstWrite = writer->write(0, recipe.data.data(), size);
            out.callsInFirstWrite = out.stream.calls.size() - before;
            if (out.firstWrite == 0) {
                before = out.stream.calls.size();
                out.secondWrite = writer->write(0, recipe.data.data(), size);
                out.callsInSecondWrite = out.stream.calls.size() - before;
            }
            writer->close();
        }
    }
    faultynew::disarm();
    out.allocations = faultynew::allocations();
    out.failures = faultynew::failures();
    out.outstanding = faultynew::outstanding();
}

class AllocationFailure : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        module = std::make_unique<LoadedModule>();
        Outcome sound;
        saveOneFile(*module, 0, Mode::FailOne, sound);
        ASSERT_EQ(sound.firstWrite, 1);
        ASSERT_EQ(sound.stream.bytes.size() % 128, 0u);
        ASSERT_EQ(sound.outstanding, 0);
        perFile = sound.allocations;
        perAnalyzer = sound.analyzerAllocations;
        reference = sound.stream.bytes;
    }
    static void TearDownTestSuite() { module.reset(); }

    static inline std::unique_ptr<LoadedModule> module;
    static inline std::size_t perFile = 0;
    static inline std::size_t perAnalyzer = 0;
    static inline std::string reference;
};

TEST_F(AllocationFailure, ModuleAllocationsReachTheReplacedOperatorNew)
{
    // Were the module's operator new not interposed, nothing here would be counted or failed.
    EXPECT_GT(perAnalyzer, 0u);
    EXPECT_GT(perFile, perAnalyzer);
    std::cout << "one whole file takes " << perFile << " allocations\n";
}

TEST_F(AllocationFailure, EachAllocationFailingOnceIsSurvived)
{
    bool sawAnalyzerNull = false, sawWriterNull = false, sawHeaderRefused = false;
    for (std::size_t n = 1; n <= perFile + 1; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        Outcome out;
        saveOneFile(*module, n, Mode::FailOne, out);
        EXPECT_EQ(out.failures, n <= perFile ? 1u : 0u);
        EXPECT_EQ(out.outstanding, 0);

        if (!out.analyzerMade || !out.writerMade) {
            sawAnalyzerNull |= !out.analyzerMade;
            sawWriterNull |= out.analyzerMade;
            EXPECT_TRUE(out.stream.calls.empty());
            continue;
        }
        if (out.firstWrite == 0) {
            sawHeaderRefused = true;
            EXPECT_EQ(out.callsInFirstWrite, 0u) << "a refused header touched the stream";
            EXPECT_EQ(out.secondWrite, 1);
        } else {
            EXPECT_EQ(out.firstWrite, 1);
        }
        EXPECT_EQ(out.stream.bytes, reference);
    }
    EXPECT_TRUE(sawAnalyzerNull) << "no failure reached newZbFileAnalyzer";
    EXPECT_TRUE(sawWriterNull) << "no failure reached createWriter";
    EXPECT_TRUE(sawHeaderRefused) << "no failure reached the header";
}

TEST_F(AllocationFailure, EveryAllocationFromTheNthOnFailingIsSurvived)
{
    for (std::size_t n = 1; n <= perFile; ++n) {
        SCOPED_TRACE("allocations from " + std::to_string(n) + " on fail");
        Outcome out;
        saveOneFile(*module, n, Mode::FailFrom, out);
        EXPECT_EQ(out.outstanding, 0);
        if (!out.writerMade)
            continue;
        if (out.firstWrite == 0) {
            // Neither attempt gets a header buffer: no write reaches the stream, and close
            // finds an empty file that needs no fill.
            EXPECT_EQ(out.callsInFirstWrite, 0u);
            EXPECT_EQ(out.secondWrite, 0);
            EXPECT_EQ(out.callsInSecondWrite, 0u);
            using Call = RecordingStream::Call;
            const std::vector<Call> expected
                = { { Call::Open, 1 }, { Call::Seek, 0, 2 }, { Call::Close } };
            EXPECT_EQ(out.stream.calls, expected);
            EXPECT_TRUE(out.stream.bytes.empty());
        } else {
            EXPECT_EQ(out.stream.bytes, reference);
        }
    }
}

} // namespace
