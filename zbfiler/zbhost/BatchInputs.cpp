#include "BatchInputs.h"

#include "FileNames.h"
#include "InputFormats.h"
#include <zbfiler/calsformat/CalsFormat.h>
#include <zbfiler/host/FileError.h>
#include <zbfiler/host/InputFile.h>
#include <zbfiler/host/ShownPath.h>
#include <zbfiler/host/StandardStream.h>
#include <zbfiler/host/TemporaryFile.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace zbhost {

namespace {

// Enough for the readers' tests and for a CALS file's first keyword.
constexpr std::size_t kStartBytes
    = std::max<std::size_t>(host::kMaxHeadBytes, calsformat::kHeaderStartBytes);

// How much of a list one read takes, and how often a list that keeps the reader waiting looks at
// the stop flag.
constexpr std::size_t kListPiece = 64 * 1024;
constexpr int kListPollMilliseconds = 20;

// Why a file of a walk that is no regular file is passed over.
constexpr const char* kLinkPassedOver = "a symbolic link in a folder walked: not followed";
constexpr const char* kOtherPassedOver
    = "not a regular file (a FIFO, a device or a socket): not read";
// What a list entry not found is told when it ends in a carriage return.
constexpr const char* kCarriageReturnHint
    = "ends in a carriage return: a list written on Windows? convert it with dos2unix";

std::string_view fileNameOf(std::string_view path)
{
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// `path` without "." components and repeated slashes, for --parents; empty `failure` unless the
// path is absolute or climbs with "..", which would put an output outside the output folder.
std::string relativeName(const std::string& path, std::string& failure)
{
    if (!path.empty() && path.front() == '/') {
        failure = "--parents takes relative paths only, and this one is absolute";
        return {};
    }
    std::string name;
    std::size_t at = 0;
    while (at <= path.size()) {
        auto end = path.find('/', at);
        if (end == std::string::npos)
            end = path.size();
        const std::string_view part(path.data() + at, end - at);
        if (part == "..") {
            failure = "--parents takes paths without \"..\", which would leave the output folder";
            return {};
        }
        if (!part.empty() && part != ".")
            name.append(name.empty() ? "" : "/").append(part);
        at = end + 1;
    }
    return name;
}

std::string realPathOf(const std::string& path)
{
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : std::string();
}

// The list as messages name it.
std::string shownList(const std::string& list)
{
    return list == host::kStandardStream ? std::string("on standard input") : host::shownPath(list);
}

struct FolderCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

bool isFolder(const std::string& path)
{
    struct stat st { };
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

bool startsLikeImage(std::span<const std::uint8_t> start)
{
    return host::formatOf(start, inputFormats()) != nullptr;
}

namespace {

std::span<const std::string_view> imageExtensions()
{
    static const std::vector<std::string_view> all = host::extensionsOf(inputFormats());
    return all;
}

// Why a file of an input format is no input after all, as its format tells.
std::string notAnImage(const std::string& path)
{
    std::uint8_t head[host::kMaxHeadBytes];
    std::size_t got = 0;
    try {
        got = host::InputFile(path).peek(head, sizeof head);
    } catch (const host::FileError&) {
        return {}; // it fails as an input, saying why
    }
    const host::InputFormat* format = host::formatOf(std::span(head, got), inputFormats());
    return format != nullptr && format->notAnInput != nullptr ? format->notAnInput(path)
                                                              : std::string();
}

} // namespace

const InputSelection kImageInputs { imageExtensions(), startsLikeImage, "an image", notAnImage };
const InputSelection kCalsInputs { calsformat::kExtensions, calsformat::startsLikeHeader,
    "a CALS file" };

BatchInputs::BatchInputs(Options options)
    : options_(std::move(options))
{
    if (!options_.listFile && std::none_of(options_.paths.begin(), options_.paths.end(), isFolder))
        total_ = options_.paths.size();
}

BatchInputs::~BatchInputs() { closeList(); }

void BatchInputs::open()
{
    if (!options_.listFile)
        return;
    listBuffer_.resize(kListPiece);
    if (*options_.listFile == host::kStandardStream) {
        list_ = STDIN_FILENO; // its flags are shared with whoever gave it: left as they are
        return;
    }
    // Without blocking: a FIFO is then waited for by the reads, which a stop ends, and not by
    // the open, which nothing would.
    list_ = ::open(options_.listFile->c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (list_ < 0) {
        const int error = errno;
        throw host::FileError("cannot open the list " + host::shownPath(*options_.listFile) + ": "
                + std::strerror(error),
            error);
    }
    ownsList_ = true;
}

void BatchInputs::closeList()
{
    if (list_ >= 0 && ownsList_)
        ::close(list_);
    list_ = -1;
}

bool BatchInputs::stopped() const
{
    return options_.stop != nullptr && options_.stop->load(std::memory_order_relaxed);
}

std::span<const std::string> BatchInputs::untaken() const
{
    if (!total_)
        return {};
    return std::span(options_.paths).subspan(nextPath_);
}

std::string BatchInputs::refusal(const std::string& folder, const std::string& outputFolder)
{
    const std::string real = realPathOf(folder);
    if (real.empty() || outputFolder.empty())
        return {};
    if (outputFolder == real
        || (outputFolder.starts_with(real) && (real == "/" || outputFolder[real.size()] == '/')))
        return "the output folder is inside the input folder " + host::shownPath(folder)
            + ": the batch would read its own outputs";
    return {};
}

std::optional<BatchInput> BatchInputs::next()
{
    for (;;) {
        if (stopped())
            return std::nullopt;
        if (!walks_.empty()) {
            if (auto input = fromWalk())
                return input;
            continue;
        }
        if (nextPath_ < options_.paths.size()) {
            if (auto input = fromPath(options_.paths[nextPath_++]))
                return input;
            continue;
        }
        if (list_ < 0)
            return std::nullopt;
        std::string path;
        if (!readListEntry(path)) {
            closeList();
            return std::nullopt;
        }
        if (path.empty())
            continue; // a blank line, or an empty entry of a NUL list, names nothing
        if (path.find('\0') != std::string::npos)
            return BatchInput { std::move(path), {},
                "the list gives a path with a NUL byte, which no path can hold (is it a list "
                "for -0?)",
                {}, {} };
        if (auto input = fromList(std::move(path)))
            return input;
    }
}

// The list's next path into `path`; false at its end, once stopped, or with listError() when it
// cannot be read or holds a path longer than any the system takes (it would be no list of paths
// at all, and must not grow a line without end, as a zero device would).
bool BatchInputs::readListEntry(std::string& path)
{
    for (;;) {
        if (listAt_ == listEnd_ && !fillList())
            return !path.empty() && listError_.empty() && !stopped();
        const char* begin = listBuffer_.data() + listAt_;
        const char* end = listBuffer_.data() + listEnd_;
        const char* delimiter = std::find(begin, end, options_.listDelimiter);
        const auto taken = static_cast<std::size_t>(delimiter - begin);
        if (path.size() + taken > PATH_MAX) {
            listError_ = "the list " + shownList(*options_.listFile) + " holds a path longer than "
                + std::to_string(PATH_MAX) + " bytes; it is read no further";
            return false;
        }
        path.append(begin, taken);
        listAt_ += taken;
        if (delimiter != end) {
            ++listAt_;
            return true;
        }
    }
}

// Reads the next piece of the list; false at its end, on a failure (listError) or once stopped.
// Each wait for more is a poll that looks at the stop flag between its rounds, so that neither a
// list that keeps the batch waiting nor one that never ends holds off an interrupt.
bool BatchInputs::fillList()
{
    listAt_ = listEnd_ = 0;
    for (;;) {
        if (stopped())
            return false;
        pollfd ready { list_, POLLIN, 0 };
        const int polled = ::poll(&ready, 1, kListPollMilliseconds);
        if (polled == 0 || (polled < 0 && errno == EINTR))
            continue;
        const ssize_t got = ::read(list_, listBuffer_.data(), listBuffer_.size());
        if (got > 0) {
            listEnd_ = static_cast<std::size_t>(got);
            return true;
        }
        if (got == 0)
            return false;
        if (errno == EAGAIN || errno == EINTR)
            continue;
        listError_
            = "cannot read the list " + shownList(*options_.listFile) + ": " + std::strerror(errno);
        return false;
    }
}

// A path of the list: an input as a file of a folder walk is, by its name or its first bytes, or
// else passed over; a folder walked. A path that is not there is an input that fails, as on the
// command line.
std::optional<BatchInput> BatchInputs::fromList(std::string path)
{
    struct stat st { };
    if (path == host::kStandardStream || ::stat(path.c_str(), &st) != 0
        || options_.listNamesInputs) {
        const bool carriageReturn = errno == ENOENT && path.back() == '\r';
        auto input = fromPath(std::move(path));
        if (input && carriageReturn)
            input->hint = kCarriageReturnHint;
        return input;
    }
    if (S_ISDIR(st.st_mode))
        return fromPath(std::move(path));
    if (!S_ISREG(st.st_mode))
        return passOver(std::move(path), kOtherPassedOver);
    std::string failure;
    if (!takes(path, std::string(fileNameOf(path)), failure))
        return passOver(std::move(path), notTaken());
    if (std::string why = failure.empty() ? notAnInput(path) : std::string(); !why.empty())
        return passOver(std::move(path), std::move(why));
    auto input = fromPath(std::move(path));
    if (input && input->failure.empty())
        input->failure = std::move(failure);
    return input;
}

std::string BatchInputs::notTaken() const
{
    return std::string("not ") + options_.selection.kind + " by its name or its first bytes";
}

std::string BatchInputs::notAnInput(const std::string& path) const
{
    return options_.selection.notAnInput != nullptr ? options_.selection.notAnInput(path)
                                                    : std::string();
}

BatchInput BatchInputs::passOver(std::string path, std::string why)
{
    ++passedOver_;
    BatchInput input;
    input.path = std::move(path);
    input.ignored = std::move(why);
    return input;
}

std::optional<BatchInput> BatchInputs::fromPath(std::string path)
{
    std::string failure;
    std::string name;
    if (options_.parents)
        name = relativeName(path, failure);
    if (!failure.empty())
        return BatchInput { std::move(path), {}, std::move(failure), {}, {} };
    if (isFolder(path)) {
        failure = refusal(path, options_.outputFolder);
        if (!failure.empty())
            return BatchInput { std::move(path), {}, std::move(failure), {}, {} };
        if (!name.empty())
            name += '/';
        return enter(std::move(path), std::move(name));
    }
    if (!options_.parents)
        name = std::string(fileNameOf(path));
    const auto slash = name.rfind('/');
    name = name.substr(0, slash == std::string::npos ? 0 : slash + 1) + stemOf(name);
    return BatchInput { std::move(path), std::move(name), {}, {}, {} };
}

// Starts walking the folder `path`; an input that names the failure when it cannot be read.
std::optional<BatchInput> BatchInputs::enter(std::string path, std::string name)
{
    Walk walk;
    walk.path = path;
    if (walk.path.empty() || walk.path.back() != '/')
        walk.path += '/';
    walk.name = std::move(name);
    std::unique_ptr<DIR, FolderCloser> dir(::opendir(path.c_str()));
    if (!dir) {
        return BatchInput { std::move(path), {},
            std::string("cannot read the folder: ") + std::strerror(errno), {}, {} };
    }
    const int fd = ::dirfd(dir.get());
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0)
                return BatchInput { std::move(path), {},
                    std::string("cannot read the folder: ") + std::strerror(errno), {}, {} };
            break;
        }
        const std::string_view entryName = entry->d_name;
        // zbhost's own temporaries (a dead run's, which a sweep may remove at any moment, or a
        // running one's) are no one's inputs: a rerun in place would take them for CALS files.
        if (entryName == "." || entryName == ".."
            || host::TemporaryFile::isTemporaryName(std::string(entryName)))
            continue;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st { };
            if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                type = S_ISDIR(st.st_mode) ? DT_DIR
                    : S_ISREG(st.st_mode)  ? DT_REG
                    : S_ISLNK(st.st_mode)  ? DT_LNK
                                           : DT_FIFO;
        }
        if (type == DT_DIR)
            walk.entries.push_back({ std::string(entryName) + '/', Entry::Kind::Folder });
        else if (type == DT_REG)
            walk.entries.push_back({ std::string(entryName), Entry::Kind::File });
        else // a symbolic link, a pipe, a device: not followed, not read, but reported
            walk.entries.push_back({ std::string(entryName),
                type == DT_LNK ? Entry::Kind::Link : Entry::Kind::Other });
    }
    std::sort(walk.entries.begin(), walk.entries.end(),
        [](const Entry& a, const Entry& b) { return a.key < b.key; });
    walks_.push_back(std::move(walk));
    return std::nullopt;
}

std::optional<BatchInput> BatchInputs::fromWalk()
{
    Walk& walk = walks_.back();
    if (walk.at == walk.entries.size()) {
        walks_.pop_back();
        return std::nullopt;
    }
    Entry entry = std::move(walk.entries[walk.at++]);
    if (entry.kind == Entry::Kind::Folder) {
        std::string path = walk.path + entry.key;
        path.pop_back();
        std::string name = walk.name + entry.key;
        return enter(std::move(path), std::move(name)); // invalidates `walk`
    }
    std::string path = walk.path + entry.key;
    if (entry.kind == Entry::Kind::Link)
        return passOver(std::move(path), kLinkPassedOver);
    if (entry.kind == Entry::Kind::Other)
        return passOver(std::move(path), kOtherPassedOver);
    std::string failure;
    if (!takes(path, entry.key, failure))
        return passOver(std::move(path), notTaken());
    if (std::string why = failure.empty() ? notAnInput(path) : std::string(); !why.empty())
        return passOver(std::move(path), std::move(why));
    return BatchInput { std::move(path), walk.name + stemOf(entry.key), std::move(failure), {},
        {} };
}

// Whether the file `path` of a folder walked is an input: by its name, or by its first bytes.
// One that cannot be read to tell is an input that fails, rather than one passed over unseen.
bool BatchInputs::takes(const std::string& path, const std::string& fileName, std::string& failure)
{
    const std::string extension = extensionOf(fileName);
    for (const auto known : options_.selection.extensions) {
        if (calsformat::equalsIgnoringCase(extension, known))
            return true;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        failure
            = std::string("cannot open to tell whether it is an input: ") + std::strerror(errno);
        return true;
    }
    std::array<std::uint8_t, kStartBytes> start {};
    ssize_t got = 0;
    do
        got = ::read(fd, start.data(), start.size());
    while (got < 0 && errno == EINTR);
    const int readError = errno;
    ::close(fd);
    if (got < 0) {
        failure = std::string("cannot read to tell whether it is an input: ")
            + std::strerror(readError);
        return true;
    }
    return options_.selection.takesStart(std::span(start.data(), static_cast<std::size_t>(got)));
}

namespace {

// The batch's own descriptors beyond its workers': a folder being listed or a file's first bytes
// being read (one at a time, under the batch's lock), the pages of an input counted there, the
// standard input held, and the committer's flush of a folder.
constexpr std::size_t kBatchDescriptors = 4;

// How many descriptors are open now.
std::size_t openDescriptors(std::size_t limit)
{
    if (std::unique_ptr<DIR, FolderCloser> fds { ::opendir("/proc/self/fd") }) {
        std::size_t count = 0;
        while (const dirent* entry = ::readdir(fds.get()))
            count += entry->d_name[0] != '.';
        return count - 1; // the listing's own
    }
    std::size_t count = 0;
    for (int fd = 0; fd < static_cast<int>(std::min<std::size_t>(limit, 65536)); ++fd)
        count += fcntl(fd, F_GETFD) != -1;
    return count;
}

} // namespace

DescriptorShares shareDescriptors(unsigned jobs, std::size_t perWorker, bool heldFiles)
{
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return DescriptorShares { std::max(jobs, 1u), 0 };
    const auto allowed = static_cast<std::size_t>(limit.rlim_cur);
    const std::size_t used = openDescriptors(allowed) + kBatchDescriptors;
    const std::size_t needed = perWorker + (heldFiles ? 1 : 0);
    if (allowed < used + needed)
        throw host::FileError("the open-file limit (ulimit -n) of " + std::to_string(allowed)
                + " leaves no room for a batch: it needs " + std::to_string(used + needed)
                + " descriptors at the least; raise it",
            EMFILE);
    const std::size_t free = allowed - used;
    const std::size_t share = heldFiles ? free / 2 : free;
    const auto workers
        = static_cast<unsigned>(std::clamp<std::size_t>(share / perWorker, 1, std::max(jobs, 1u)));
    return DescriptorShares { workers, used + workers * perWorker };
}

void runWorkers(unsigned jobs, std::optional<std::size_t> total, const std::function<void()>& work)
{
    const auto threads
        = static_cast<unsigned>(std::min<std::size_t>(std::max(jobs, 1u), total.value_or(jobs)));
    // A worker's exception must not end the process from its thread: the first is kept and
    // thrown here once every worker has ended.
    std::mutex failing;
    std::exception_ptr failure;
    const auto guarded = [&] {
        try {
            work();
        } catch (...) {
            std::lock_guard lock(failing);
            if (!failure)
                failure = std::current_exception();
        }
    };
    std::vector<std::thread> pool;
    try {
        pool.reserve(threads);
        for (unsigned t = 1; t < threads; ++t)
            pool.emplace_back(guarded);
    } catch (const std::exception&) {
        // No more threads to be had: the ones started, and this one, share the work.
    }
    guarded();
    for (auto& thread : pool)
        thread.join();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace zbhost
