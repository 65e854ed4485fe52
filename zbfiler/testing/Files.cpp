/*
 * Gives tests whole-file reads and writes that throw on failure, a temporary folder tied to an
 * object's lifetime, and a count of the files a process holds open in a folder. TempDir's
 * constructor makes the folder, its members build paths below it, and its destructor removes the
 * tree. The open-file count comes from the descriptor links under /proc, so it needs Linux.
 */
#include "Files.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace fixtures {

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

bool exists(const std::string& path) { return std::filesystem::exists(path); }

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern
        = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/zbfiler-test-XXXXXX";
    // mkdtemp replaces the six X's in place, so `pattern` holds the real folder name afterwards.
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a folder like " + pattern);
    path_ = pattern;
}

TempDir::~TempDir()
{
    // The overload taking an error code keeps a failed removal from throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& name, const std::string& bytes) const
{
    const std::string path = *this / name;
    writeFile(path, bytes);
    return path;
}

std::size_t openFilesIn(const std::string& folder, int pid, const std::string& except)
{
    const std::string fds
        = "/proc/" + (pid == 0 ? std::string("self") : std::to_string(pid)) + "/fd";
    std::error_code error;
    // The links in /proc show resolved paths, so the folder is resolved too. The slash at the end
    // keeps a neighbour out: /tmp/a/ does not match /tmp/ab/file.
    const std::string prefix = std::filesystem::canonical(folder, error).string() + "/";
    std::set<std::string> files; // a file open twice (dup) counts once
    for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
        std::error_code unreadable;
        const auto target = std::filesystem::read_symlink(entry.path(), unreadable).string();
        // A descriptor may be closed between the listing and the reading of its link; such an
        // entry is passed over. Sockets and pipes have targets such as pipe:[123], which do not
        // match the prefix.
        if (!unreadable && target.compare(0, prefix.size(), prefix) == 0
            && (except.empty() || target != prefix + except))
            files.insert(target);
    }
    return files.size();
}

std::string TempDir::folder(const std::string& name) const
{
    const std::string path = *this / name;
    std::filesystem::create_directories(path);
    return path;
}

std::vector<std::string> TempDir::names() const
{
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(path_))
        out.push_back(entry.path().filename().string());
    // Directory order is unspecified, so sorting lets tests compare the result with a fixed list.
    std::sort(out.begin(), out.end());
    return out;
}

bool TempDir::empty() const { return std::filesystem::is_empty(path_); }

void TempDir::clear() const
{
    for (const auto& entry : std::filesystem::directory_iterator(path_))
        std::filesystem::remove_all(entry.path());
}

} // namespace fixtures
