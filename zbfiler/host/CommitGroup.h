#pragma once
/// Puts the finished outputs of a batch in place together, so that a batch of small files runs
/// at the disk's speed rather than at that of one flush a file: the files handed in are gathered
/// into a group (by count, by bytes, or for a short time, whichever ends first), then one
/// committer thread, while the batch goes on writing the next files,
///   1. flushes the group's data to disk in one go (see CommitGroup.cpp for the call chosen);
///   2. gives each file its name (ReplacingFile::place);
///   3. flushes each folder that got a file, once;
///   4. reports each file's outcome.
/// So no file is under its final name before its data is on disk, and none is reported saved
/// before its name is. If the group's flush fails, every file of the group fails and none gets
/// its name; an existing file stays as it was.
///
/// A held file keeps its descriptor open (an unnamed temporary is nothing without it), so no
/// more files are held than the open-file limit leaves room for; `add` waits for room.

#include "FileError.h"
#include "ReplacingFile.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace host {

class CommitGroup {
public:
    struct Limits {
        std::size_t files = 256;
        std::uint64_t bytes = std::uint64_t { 64 } << 20;
        /// The longest a file waits for others to join its group.
        std::chrono::milliseconds wait { 50 };
        /// Descriptors left for everything else the process opens (inputs, modules, reports, the
        /// ones open already); the group holds at most the rest of the open-file limit, and at
        /// least one file.
        std::size_t reservedDescriptors = 64;
    };
    /// A file's outcome, called once from the committer thread: no failure when the file is in
    /// place and on disk, else the FileError (its message naming the file) that says why not.
    using Done = std::function<void(const std::optional<FileError>& failure)>;

    explicit CommitGroup(Limits limits);
    CommitGroup(const CommitGroup&) = delete;
    CommitGroup& operator=(const CommitGroup&) = delete;
    /// Commits what it holds (`finish`).
    ~CommitGroup();

    /// Takes a complete file (FileStream::release) of `bytes` bytes; waits while the group
    /// holds as many files as it may. From any thread. A direct file (a FIFO, a device) is
    /// committed at once, its outcome reported from the calling thread.
    void add(std::unique_ptr<ReplacingFile> file, std::uint64_t bytes, Done done);
    /// Commits every file held and returns once each one's outcome has been reported.
    void finish();

    /// How many files may be held at once, committed and waiting, under the open-file limit;
    /// a group is at most half of it, so that the batch goes on while one is committed.
    std::size_t capacity() const { return capacity_; }

private:
    struct Entry {
        std::unique_ptr<ReplacingFile> file;
        std::uint64_t bytes = 0;
        Done done;
        std::chrono::steady_clock::time_point added;
    };

    void run();
    void commit(std::vector<Entry>& group);
    int flushData(const std::vector<ReplacingFile*>& files);
    void flushFiles();

    Limits limits_;
    std::size_t capacity_ = 1;
    std::mutex mutex_;
    std::condition_variable wake_; // the committer: a file came, or the end
    std::condition_variable room_; // the batch: room for a file
    std::deque<Entry> queue_;
    std::uint64_t queuedBytes_ = 0;
    std::size_t committing_ = 0;
    bool ending_ = false;
    std::thread committer_;

    // The flushers fsync the files of `flushing_` side by side, each taking the next one.
    std::vector<std::thread> flushers_;
    std::mutex flushMutex_;
    std::condition_variable flushStart_;
    std::condition_variable flushEnd_;
    const std::vector<ReplacingFile*>* flushing_ = nullptr;
    std::size_t flushNext_ = 0;
    std::size_t flushFinished_ = 0;
    int flushError_ = 0;
    bool flushersEnding_ = false;
};

} // namespace host
