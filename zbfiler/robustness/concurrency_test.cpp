// Sixteen threads, one shared analyzer: each thread makes writers and writes its own file, with
// its own attributes, 200 times on fresh memory streams; every copy must equal the file that
// the same recipe gives when written alone.

#include "ImageRecipe.h"
#include <zbfiler/testing/LoadedModule.h>
#include <zbfiler/testing/RecordingStream.h>

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kThreads = 16;
constexpr int kFilesPerThread = 200;

// Attributes and data that differ from thread to thread in every header field and in length.
ImageRecipe recipeFor(int thread)
{
    ImageRecipe r;
    r.width = 1000u + static_cast<std::uint32_t>(thread) * 37u;
    r.height = 999999u - static_cast<std::uint32_t>(thread) * 1001u;
    r.resolution = 100.0f + static_cast<float>(thread) * 12.5f;
    r.resolutionUnit = thread % 2 == 0 ? 2u : 3u;
    r.orientation = static_cast<std::uint32_t>(thread % 8);
    r.data.resize(static_cast<std::size_t>(500 + thread * 61));
    for (std::size_t i = 0; i < r.data.size(); ++i)
        r.data[i] = static_cast<char>((i * 131 + static_cast<std::size_t>(thread)) & 0xff);
    return r;
}

// One whole file: attributes, open, the data in three pieces, close. Empty on any refusal.
std::string writeFile(ZbFileAnalyzer& analyzer, const ImageRecipe& recipe)
{
    RecordingStream stream;
    std::unique_ptr<ZbFileWriter> writer(analyzer.createWriter(&stream));
    if (!writer || !setAttributes(*writer, recipe) || writer->open(1) != 1)
        return {};
    const std::size_t third = recipe.data.size() / 3;
    const std::size_t cuts[] = { 0, third, 2 * third, recipe.data.size() };
    for (int i = 0; i < 3; ++i) {
        const auto length = static_cast<std::uint32_t>(cuts[i + 1] - cuts[i]);
        if (writer->write(0, recipe.data.data() + cuts[i], length) != 1)
            return {};
    }
    writer->close();
    return stream.bytes;
}

TEST(Concurrency, SixteenThreadsWriteTheFilesOfOneThreadAlone)
{
    LoadedModule module;
    auto analyzer = module.analyzer();
    ASSERT_NE(analyzer, nullptr);

    std::vector<ImageRecipe> recipes;
    std::vector<std::string> alone;
    for (int t = 0; t < kThreads; ++t) {
        recipes.push_back(recipeFor(t));
        alone.push_back(writeFile(*analyzer, recipes.back()));
        ASSERT_FALSE(alone.back().empty());
        ASSERT_EQ(alone.back().size() % 128, 0u);
    }

    std::vector<int> mismatches(kThreads, 0);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < kFilesPerThread; ++i) {
                if (writeFile(*analyzer, recipes[t]) != alone[t])
                    ++mismatches[t];
            }
        });
    }
    for (auto& thread : threads)
        thread.join();

    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(mismatches[t], 0) << "thread " << t << " wrote files unlike its file alone";
}

} // namespace
