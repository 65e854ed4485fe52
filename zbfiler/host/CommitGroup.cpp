#include "CommitGroup.h"
#include "ShownPath.h"

#include "FileError.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <sys/resource.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace host {

namespace {

// How many fsyncs run side by side; the file system's journal commits together those that
// wait at the same time.
constexpr std::size_t kFlushers = 32;
// How many groups' worth of files may be held at once, committed and waiting.
constexpr std::size_t kHeldGroups = 4;

// What a held file keeps open: its temporary, and the folder it is named in.
constexpr std::size_t kDescriptorsPerFile = 2;

// The files a group may hold: the open-file limit less what the rest of the process needs.
std::size_t descriptorRoom(std::size_t reserved)
{
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 1024;
    const auto open = static_cast<std::size_t>(limit.rlim_cur);
    // A limit too low for the reserve still leaves one file, committed alone: slow, but no
    // descriptor is taken that the rest of the process needs.
    return open > reserved ? open - reserved : 1;
}

} // namespace

CommitGroup::CommitGroup(Limits limits)
    : limits_(limits)
    , capacity_(std::min(kHeldGroups * std::max<std::size_t>(limits.files, 1),
          std::max<std::size_t>(
              1, descriptorRoom(limits.reservedDescriptors) / kDescriptorsPerFile)))
{
    // While one group is committed the batch fills the next: a group is at most half of what
    // may be held.
    limits_.files = std::max<std::size_t>(1, std::min(limits_.files, capacity_ / 2));
    const std::size_t flushers = std::min(kFlushers, limits_.files);
    try {
        for (std::size_t i = 0; i < flushers; ++i)
            flushers_.emplace_back([this] { flushFiles(); });
    } catch (const std::system_error&) {
        // No more threads: the committer flushes what the flushers started cannot.
    }
    try {
        committer_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // No committer: `add` puts each file in place at once, as a single save would.
    }
}

CommitGroup::~CommitGroup()
{
    finish();
    {
        std::lock_guard lock(flushMutex_);
        flushersEnding_ = true;
    }
    flushStart_.notify_all();
    for (auto& flusher : flushers_)
        flusher.join();
}

// Makes the data of every file in `files` durable; the errno value of a failure, or 0.
//
// Each file is fsynced, the fsyncs side by side: the file system commits its journal once for
// all the fsyncs waiting at that moment, so a group costs a few commits, not one a file. The
// call is to be trusted because an fsync reports every writeback error of its file since the
// descriptor was opened (Linux 4.13 on: the file's error sequence, sampled at open), even one
// met while the kernel wrote the pages back on its own before the fsync; each descriptor here
// was opened before its file's first byte, and none was fsynced before. One syncfs would be as
// quick on a quiet disk (measured on ext4, groups of 256: 0.35 s for 2000 files against
// 0.44 s), and since Linux 5.8 reports the file system's errors too, but it writes out every
// dirty byte of the file system, other programs' too: on this shared machine each group waited
// 0.5 s for them, and a batch of 2000 small pages took 17 s instead of 0.65 s.
int CommitGroup::flushData(const std::vector<ReplacingFile*>& files)
{
    // The writing of every file's data starts at once, so that each fsync mostly waits.
    for (const auto* file : files)
        sync_file_range(file->fd(), 0, 0, SYNC_FILE_RANGE_WRITE);
    std::unique_lock lock(flushMutex_);
    flushing_ = &files;
    flushNext_ = 0;
    flushFinished_ = 0;
    flushError_ = 0;
    flushStart_.notify_all();
    // The committer takes its share too, and all of it without flushers.
    while (flushNext_ < files.size()) {
        const std::size_t i = flushNext_++;
        lock.unlock();
        const int error = fsync(files[i]->fd()) == 0 ? 0 : errno;
        lock.lock();
        if (error != 0 && flushError_ == 0)
            flushError_ = error;
        ++flushFinished_;
    }
    flushEnd_.wait(lock, [&] { return flushFinished_ == files.size(); });
    flushing_ = nullptr;
    return flushError_;
}

void CommitGroup::flushFiles()
{
    std::unique_lock lock(flushMutex_);
    for (;;) {
        flushStart_.wait(lock, [this] {
            return flushersEnding_ || (flushing_ != nullptr && flushNext_ < flushing_->size());
        });
        if (flushersEnding_)
            return;
        const auto& files = *flushing_;
        const std::size_t i = flushNext_++;
        lock.unlock();
        const int error = fsync(files[i]->fd()) == 0 ? 0 : errno;
        lock.lock();
        if (error != 0 && flushError_ == 0)
            flushError_ = error;
        if (++flushFinished_ == files.size())
            flushEnd_.notify_one();
    }
}

void CommitGroup::add(std::unique_ptr<ReplacingFile> file, std::uint64_t bytes, Done done)
{
    if (!file) {
        done(std::nullopt); // standard output: written as it came, nothing to put in place
        return;
    }
    if (file->direct()) {
        // A FIFO or a device has no name to give and nothing to flush in a group.
        std::optional<FileError> failure;
        try {
            file->commit();
        } catch (const FileError& e) {
            failure.emplace(
                "cannot save " + shownPath(file->target()) + ": " + e.what(), e.errorNumber());
        }
        done(failure);
        return;
    }
    std::unique_lock lock(mutex_);
    if (!committer_.joinable()) {
        std::vector<Entry> one;
        one.push_back({ std::move(file), bytes, std::move(done), {} });
        commit(one);
        return;
    }
    // A group being committed holds its descriptors too: the two together stay in the room.
    room_.wait(lock, [this] { return queue_.size() + committing_ < capacity_; });
    queue_.push_back({ std::move(file), bytes, std::move(done), std::chrono::steady_clock::now() });
    queuedBytes_ += bytes;
    wake_.notify_one();
}

void CommitGroup::finish()
{
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    wake_.notify_one();
    if (committer_.joinable())
        committer_.join();
}

void CommitGroup::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return ending_ || !queue_.empty(); });
        if (queue_.empty())
            return; // ending, and nothing left
        const auto full = [this] {
            return ending_ || queue_.size() >= limits_.files || queuedBytes_ >= limits_.bytes;
        };
        wake_.wait_until(lock, queue_.front().added + limits_.wait, full);
        std::vector<Entry> group;
        while (!queue_.empty() && group.size() < limits_.files) {
            queuedBytes_ -= queue_.front().bytes;
            group.push_back(std::move(queue_.front()));
            queue_.pop_front();
        }
        committing_ = group.size();
        lock.unlock();
        commit(group);
        lock.lock();
        committing_ = 0;
        room_.notify_all();
    }
}

void CommitGroup::commit(std::vector<Entry>& group)
{
    const auto fail = [](Entry& entry, const std::string& why, int error) {
        const std::string target = shownPath(entry.file->target());
        entry.file->discard();
        entry.done(FileError("cannot save " + target + ": " + why, error));
    };
    std::vector<ReplacingFile*> files;
    files.reserve(group.size());
    for (auto& entry : group)
        files.push_back(entry.file.get());
    if (const int error = flushData(files); error != 0) {
        const std::string why = "the flush to disk of the group of " + std::to_string(group.size())
            + " files it was in failed: " + systemMessage(error);
        for (auto& entry : group)
            fail(entry, why, error);
        return;
    }
    // The names, then each folder that got one flushed once, through the descriptor of one of
    // its files: each folder with that file, and the failure of its flush, if any.
    std::map<std::string, std::pair<const ReplacingFile*, std::optional<FileError>>> folders;
    std::vector<Entry*> placed;
    for (auto& entry : group) {
        try {
            entry.file->place();
        } catch (const FileError& e) {
            entry.done(FileError("cannot save " + shownPath(entry.file->target()) + ": " + e.what(),
                e.errorNumber()));
            continue;
        }
        folders.emplace(entry.file->folder(), std::pair { entry.file.get(), std::nullopt });
        placed.push_back(&entry);
    }
    for (auto& [folder, flush] : folders) {
        try {
            flush.first->syncFolder();
        } catch (const FileError& e) {
            flush.second = e;
        }
    }
    for (auto* entry : placed) {
        const std::string& folder = entry->file->folder();
        const std::optional<FileError>& flushFailure = folders.at(folder).second;
        if (!flushFailure)
            entry->done(std::nullopt);
        else
            entry->done(FileError("cannot save " + shownPath(entry->file->target())
                    + ": it has its name, but the flush to disk of its folder " + shownPath(folder)
                    + " failed: " + flushFailure->what(),
                flushFailure->errorNumber()));
    }
}

} // namespace host
