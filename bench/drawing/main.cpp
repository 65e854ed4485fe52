// bench-drawing: writes a deterministic technical drawing as a PBM (P4) image, row by row.

#include "Paper.h"
#include "ScanlineRasterizer.h"
#include "TechnicalDrawing.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Turns a sheet name, a resolution and a seed into an image stream. The sheet's millimetres become
// a pixel size, the composed primitives go to the rasterizer, and main pulls rows from it, writing
// each before it asks for the next. The output is a file owned through FileCloser, or stdout,
// which is only borrowed.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

int fail(const std::string& what)
{
    std::fprintf(stderr, "bench-drawing: %s: %s\n", what.c_str(), std::strerror(errno));
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app { "Writes a deterministic bi-level technical drawing as a PBM (P4) image." };
    std::string paperName = "A4";
    int dpi = 200;
    std::uint64_t seed = 1;
    std::string out;
    app.add_option("--paper", paperName, "ISO A-series sheet, A0 to A10, portrait")
        ->capture_default_str()
        ->check([](const std::string& name) {
            return Paper::iso(name) ? std::string() : "no such sheet: " + name;
        });
    app.add_option("--dpi", dpi, "Pixels per inch")
        ->capture_default_str()
        ->check(CLI::Range(10, 4800));
    app.add_option("--seed", seed, "Varies the drawing; the same seed gives the same image")
        ->capture_default_str();
    app.add_option("OUT.pbm", out, "Output file, - for standard output")->required();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 2; // misuse is 2, as with the other tools
    }

    // The option's check has refused unknown names by now; the default does not pass through it,
    // so it must stay a valid sheet.
    const Paper paper = *Paper::iso(paperName);
    const long width = Paper::pixels(paper.widthMm, dpi);
    const long height = Paper::pixels(paper.heightMm, dpi);
    ScanlineRasterizer raster(
        composeTechnicalDrawing(paper.widthMm, paper.heightMm, dpi / 25.4, seed),
        static_cast<int>(width), static_cast<int>(height));

    std::unique_ptr<std::FILE, FileCloser> owned;
    std::FILE* file = stdout;
    if (out != "-") {
        owned.reset(std::fopen(out.c_str(), "wb"));
        if (!owned)
            return fail(out);
        file = owned.get();
    }
    // Static because stdout is flushed after main returns, when a local array would be gone.
    // setvbuf must come before the first write.
    static char buffer[1 << 20];
    std::setvbuf(file, buffer, _IOFBF, sizeof buffer);

    std::fprintf(file, "P4\n# bench-drawing --paper %s --dpi %d --seed %llu\n%ld %ld\n",
        paperName.c_str(), dpi, static_cast<unsigned long long>(seed), width, height);
    while (const RowBuffer* row = raster.next())
        if (std::fwrite(row->data(), 1, row->size(), file) != row->size())
            return fail(out);
    // Rows may still sit in the buffer, so a full disk can show up only here or in fclose.
    if (std::fflush(file) != 0)
        return fail(out);
    // release() gives up ownership first, so the deleter cannot close the file a second time.
    if (owned && std::fclose(owned.release()) != 0)
        return fail(out);
    return 0;
}
