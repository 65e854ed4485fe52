#pragma once
/// Files and folders for tests: whole-file reads and writes, and a folder of a test's own.

#include <cstddef>
#include <string>
#include <vector>

namespace fixtures {

/// The bytes of the file at `path`; throws std::runtime_error when it cannot be read.
std::string readFile(const std::string& path);
/// Makes the file at `path` hold `bytes`; throws std::runtime_error when it cannot.
void writeFile(const std::string& path, const std::string& bytes);
bool exists(const std::string& path);

/// How many files in `folder` process `pid` (0: this one) holds open, named or not: an output
/// being made shows here even when it has no name yet. A file named `except` in the folder (the
/// output itself, which a writer may hold open to look at it) is not counted.
std::size_t openFilesIn(const std::string& folder, int pid = 0, const std::string& except = "");

/// A fresh folder under $TMPDIR (else /tmp), removed with its contents when the object goes;
/// the constructor throws std::runtime_error when it cannot make one.
class TempDir {
public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    const std::string& path() const { return path_; }
    /// The path of `name` in the folder.
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    /// Writes the file `name` in the folder; its path.
    std::string write(const std::string& name, const std::string& bytes) const;
    /// Makes the folder `name` in it; its path.
    std::string folder(const std::string& name) const;
    /// The names in the folder, sorted.
    std::vector<std::string> names() const;
    bool empty() const;
    /// Removes everything in the folder.
    void clear() const;

private:
    std::string path_;
};

} // namespace fixtures
