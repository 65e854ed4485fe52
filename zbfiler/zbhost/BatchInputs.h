#pragma once
/// The inputs of a batch, one at a time, in order: the paths given on the command line and in a
/// list file (--files-from), a folder among them walked as a tree. Nothing grows with the batch
/// but the listing of the folders being walked: a list is read as the batch goes, and its
/// reading, however long it waits or runs, ends as soon as the batch is told to stop.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zbhost {

/// Which files of a folder tree, or of a list, a command takes: those whose extension (any case)
/// is in `extensions`, else those whose first bytes `takesStart` accepts. A path given on the
/// command line is an input whatever it holds.
struct InputSelection {
    std::span<const std::string_view> extensions; // lower case, without the dot
    bool (*takesStart)(std::span<const std::uint8_t> start) = nullptr;
    const char* kind = ""; // what the inputs are, for the files passed over: "an image"
    /// Why a file of a walk or a list taken by its name or first bytes is no input after all,
    /// or empty when it is one (InputFormat::notAnInput); null when every such file is.
    std::string (*notAnInput)(const std::string& path) = nullptr;
};

/// The save inputs: an image a reader takes, by its name or its first bytes.
extern const InputSelection kImageInputs;
/// The check inputs: CALS files, by their name or a first record like a CALS header's.
extern const InputSelection kCalsInputs;

/// True when `start`, the first bytes of a file, begin a file of one of save's input formats
/// (inputFormats()).
bool startsLikeImage(std::span<const std::uint8_t> start);

struct BatchInput {
    std::string path; // to open
    /// The output's path under the output folder, without extension: the input's stem, its path
    /// in the folder walked, or with --parents its path as given.
    std::string name;
    /// Set when the input cannot be taken at all (a folder that cannot be read, a path that
    /// --parents refuses, a list's path that is not there); the batch names it among the
    /// failures.
    std::string failure;
    /// Set when the file is no input and is passed over (a file of a walk or a list that is no
    /// image, a symbolic link met in a walk): why. The batch counts it and reports it, and
    /// reads it no further.
    std::string ignored;
    /// What to add to the message should the input fail: a hint at the likely cause.
    std::string hint;
};

class BatchInputs {
public:
    struct Options {
        std::vector<std::string> paths; // from the command line
        std::optional<std::string> listFile; // --files-from: a path, or "-" for stdin
        char listDelimiter = '\n'; // '\0' with --null
        bool parents = false;
        /// The real path of the output folder: a folder holding it is refused, as the batch
        /// would read its own outputs.
        std::string outputFolder;
        InputSelection selection;
        /// A list's paths are inputs as the command line's are, never passed over (extract
        /// --join, where a file passed over would be a page lost unseen).
        bool listNamesInputs = false;
        /// When set and true, `next` ends the batch's inputs, a list's reading among them.
        const std::atomic<bool>* stop = nullptr;
    };

    explicit BatchInputs(Options options);
    BatchInputs(const BatchInputs&) = delete;
    BatchInputs& operator=(const BatchInputs&) = delete;
    ~BatchInputs();

    /// Opens the list file. Throws host::FileError when it cannot be.
    void open();

    /// The next input or file passed over, or none at the end or once `stop` is true.
    std::optional<BatchInput> next();

    /// How many inputs there are when that is known without walking or reading (every one is a
    /// file given on the command line).
    std::optional<std::size_t> total() const { return total_; }
    /// Files of the folders walked and of the list that are no inputs, symbolic links among
    /// them: those that `next` gave as ignored.
    std::size_t passedOver() const { return passedOver_; }
    /// The command-line paths not yet taken by `next`, when the inputs are only those.
    std::span<const std::string> untaken() const;
    /// Set when the list file could not be read to its end.
    const std::string& listError() const { return listError_; }

    /// Why a command-line folder cannot be an input of a batch into the output folder, or empty.
    static std::string refusal(const std::string& folder, const std::string& outputFolder);

private:
    struct Entry {
        enum class Kind { File, Folder, Link, Other };
        std::string key; // the name, with a '/' after a folder's so that it sorts as paths do
        Kind kind = Kind::File;
    };
    struct Walk {
        std::string path; // to open, ending in '/'
        std::string name; // the output name of the folder, "" or ending in '/'
        std::vector<Entry> entries;
        std::size_t at = 0;
    };

    bool stopped() const;
    bool readListEntry(std::string& path);
    bool fillList();
    void closeList();
    std::optional<BatchInput> fromPath(std::string path);
    std::optional<BatchInput> fromList(std::string path);
    std::optional<BatchInput> fromWalk();
    std::optional<BatchInput> enter(std::string path, std::string name);
    bool takes(const std::string& path, const std::string& fileName, std::string& failure);
    std::string notAnInput(const std::string& path) const;
    BatchInput passOver(std::string path, std::string why);
    std::string notTaken() const;

    Options options_;
    std::optional<std::size_t> total_;
    std::size_t nextPath_ = 0;
    int list_ = -1;
    bool ownsList_ = false;
    std::vector<char> listBuffer_; // what was read of the list and not yet taken
    std::size_t listAt_ = 0, listEnd_ = 0;
    std::string listError_;
    std::vector<Walk> walks_; // the folders being walked, innermost last
    std::size_t passedOver_ = 0;
};

/// How a batch fits the open-file limit (RLIMIT_NOFILE): its workers, and the descriptors its
/// group of finished files (host::CommitGroup) must leave to everything else.
struct DescriptorShares {
    unsigned workers = 1;
    std::size_t reserved = 0; // the descriptors open now, the batch's own few and the workers'
};

/// Shares the descriptors that the limit leaves beyond those open now between at most `jobs`
/// workers, each of which holds up to `perWorker` at once, and, when `heldFiles`, the finished
/// files a batch holds until they are on disk: the workers get at most half, so that a low limit
/// makes the batch slower, never failing. Throws host::FileError when there is not room for one
/// worker (and one held file).
DescriptorShares shareDescriptors(unsigned jobs, std::size_t perWorker, bool heldFiles);

/// Runs `work` on up to `jobs` threads, this one among them, never more than `total` inputs
/// need, and returns when all have ended. Threads that cannot be started leave their share to
/// the others. An exception of `work` in any thread is thrown from here once all have ended.
void runWorkers(unsigned jobs, std::optional<std::size_t> total, const std::function<void()>& work);

} // namespace zbhost
