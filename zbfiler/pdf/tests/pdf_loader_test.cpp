// kLoadedPdfFormat, PDF as zbhost lists it: kPdfFormat's entry, its reader loaded from the built
// zbhost-pdfinput.so (bin/../lib/zbhost, as for zbhost), with its own copy of the host's code.
// Pages and failures come through as kPdfFormat gives them, failures caught by their type on
// this side of the boundary. This program links kPdfFormat itself, the judge.

#include <zbfiler/host/ImageInput.h>
#include <zbfiler/host/InputFile.h>
#include <zbfiler/pdf/PdfFormat.h>
#include <zbfiler/pdf/PdfReader.h>
#include <zbfiler/pdf/tests/PdfFixtures.h>
#include <zbfiler/testing/Files.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

std::unique_ptr<host::ImageInput> openWith(const host::InputFormat& format, const std::string& path)
{
    return format.open(std::make_unique<host::InputFile>(path), 1, host::ReadOptions {});
}

// What opening `path` as `format` throws (its type and message), or "" when it opens.
std::string failure(const host::InputFormat& format, const std::string& path)
{
    try {
        openWith(format, path);
    } catch (const pdf::PageNotOneImage& e) {
        return std::string("PageNotOneImage: ") + e.what();
    } catch (const host::FileError& e) {
        return std::string("FileError: ") + e.what();
    }
    return {};
}

TEST(LoadedPdfFormat, IsThePdfInputEntry)
{
    const host::InputFormat& loaded = pdf::kLoadedPdfFormat;
    const host::InputFormat& linked = pdf::kPdfFormat;
    EXPECT_EQ(loaded.names, linked.names);
    EXPECT_EQ(loaded.kinds, linked.kinds);
    EXPECT_EQ(loaded.headBytes, linked.headBytes);
    EXPECT_EQ(loaded.recognises, linked.recognises);
    EXPECT_EQ(std::vector(loaded.extensions.begin(), loaded.extensions.end()),
        std::vector(linked.extensions.begin(), linked.extensions.end()));
    EXPECT_EQ(loaded.onePage, linked.onePage);
    EXPECT_NE(loaded.notAnInput, nullptr);
}

std::string imagePdf(const fixtures::TempDir& dir)
{
    return dir.write("image.pdf",
        pdffixtures::imagePdf(
            "/Width 8 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 1", "\x0f\xf0", 8, 2));
}

TEST(LoadedPdfFormat, ReadsAndFailsAsPdfInput)
{
    const fixtures::TempDir dir;
    const std::string image = imagePdf(dir);
    const std::string text
        = dir.write("text.pdf", pdffixtures::contentPdf("BT /F1 12 Tf (x) Tj ET", 10, 10));
    const std::string damaged = dir.write("damaged.pdf", "%PDF-1.4\nnothing else");

    auto page = openWith(pdf::kLoadedPdfFormat, image);
    EXPECT_EQ(page->info().width, 8u);
    EXPECT_EQ(page->info().height, 2u);
    std::uint8_t rows[2] = {};
    page->readRows(rows, 2);
    EXPECT_EQ(rows[0], 0xf0); // 0 for black in DeviceGray, 1 for black in the rows
    EXPECT_EQ(rows[1], 0x0f);
    page.reset();

    EXPECT_EQ(failure(pdf::kLoadedPdfFormat, text),
        "PageNotOneImage: page 1 is not one image: it shows text");
    EXPECT_EQ(failure(pdf::kLoadedPdfFormat, damaged), failure(pdf::kPdfFormat, damaged));
    EXPECT_EQ(failure(pdf::kLoadedPdfFormat, damaged).rfind("FileError: ", 0), 0u);
    EXPECT_EQ(pdf::kLoadedPdfFormat.notAnInput(text), pdf::kPdfFormat.notAnInput(text));
    EXPECT_NE(pdf::kLoadedPdfFormat.notAnInput(text), "");
    EXPECT_EQ(pdf::kLoadedPdfFormat.notAnInput(image), "");
}

// A batch's workers that meet their first PDFs at once load the module once, each reading its
// page. The first load of its process (ctest runs each test alone), also run under
// ThreadSanitizer.
TEST(LoadedPdfFormatThreads, WorkersThatMeetPdfsAtOnceEachReadTheirPage)
{
    const fixtures::TempDir dir;
    const std::string image = imagePdf(dir);
    std::atomic<int> read { 0 };
    std::vector<std::thread> workers;
    for (int i = 0; i < 8; ++i)
        workers.emplace_back([&] {
            auto page = openWith(pdf::kLoadedPdfFormat, image);
            std::uint8_t rows[2] = {};
            page->readRows(rows, 2);
            if (rows[0] == 0xf0 && rows[1] == 0x0f
                && pdf::kLoadedPdfFormat.notAnInput(image).empty())
                ++read;
        });
    for (auto& worker : workers)
        worker.join();
    EXPECT_EQ(read, 8);
}

} // namespace
