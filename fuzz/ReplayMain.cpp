// A plain main() for every fuzz target: runs the target once on each file named, or on each
// file in each folder named, so that a crash file replays without libFuzzer.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fs = std::filesystem;

namespace {

bool replay(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "replay: cannot read %s\n", file.c_str());
        return false;
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    // Printed before the target runs, so that when an input aborts the process, the last replay
    // line names that input.
    std::fprintf(stderr, "replay: %s (%zu bytes)\n", file.c_str(), bytes.size());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE_OR_FOLDER...\n", argv[0]);
        return 2;
    }
    std::size_t inputs = 0;
    for (int i = 1; i < argc; ++i) {
        const fs::path arg = argv[i];
        std::error_code ec;
        // With an error code passed in, a path that does not exist counts as no folder instead of
        // throwing; it goes on to replay, which reports it, and the run ends with 1.
        if (!fs::is_directory(arg, ec)) {
            if (!replay(arg))
                return 1;
            ++inputs;
            continue;
        }
        std::vector<fs::path> files;
        // Takes only the regular files directly in the folder, without going into subfolders, and
        // skips names that start with a dot.
        for (const auto& entry : fs::directory_iterator(arg))
            if (entry.is_regular_file() && entry.path().filename().string().front() != '.')
                files.push_back(entry.path());
        // Directory iteration has no specified order; sorting by path makes repeated runs take the
        // same inputs in the same order.
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            if (!replay(file))
                return 1;
            ++inputs;
        }
    }
    std::fprintf(stderr, "replay: %zu inputs ran clean\n", inputs);
    return 0;
}
