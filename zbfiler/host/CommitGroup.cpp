#include "CommitGroup.h"

#include "FileError.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace host {

namespace {

// Whether syncfs reports the file system's writeback errors: it does from Linux 5.8 on, and
// returned 0 whatever happened before.
bool syncfsReportsErrors()
{
    static const bool reports = [] {
        utsname name { };
        int major = 0, minor = 0;
        return uname(&name) == 0 && std::sscanf(name.release, "%d.%d", &major, &minor) == 2
            && (major > 5 || (major == 5 && minor >= 8));
    }();
    return reports;
}

// Makes the data of every file in `files` durable in one go; the errno value of a failure, or 0.
//
// One syncfs for each file system flushes a group about as fast as concurrent fsyncs from many
// threads, and faster than an fsync for each file in turn (measured on ext4, 2000 files of
// 20 KB: 0.35 s, 0.44 s and 0.88 s against 1.77 s one by one). It is to be trusted because
// since Linux 5.8 syncfs reports every writeback error of the file system since the
// descriptor it is given was opened (the superblock's error sequence, sampled at open). So it
// is given the group's oldest descriptor on that file system: opened before any byte of the
// group was written there, it misses no error of the group, even one that an earlier syncfs
// (ours or another process's) has seen already. An error may come from a file that is not the
// group's; the group then fails, wrongly but safely. Before 5.8 syncfs says nothing, and each
// file is fsynced instead.
int flushData(const std::vector<ReplacingFile*>& files)
{
    if (!syncfsReportsErrors()) {
        for (const auto* file : files) {
            if (fsync(file->fd()) != 0)
                return errno;
        }
        return 0;
    }
    std::map<dev_t, const ReplacingFile*> oldest;
    for (const auto* file : files) {
        struct stat st { };
        if (fstat(file->fd(), &st) != 0)
            return errno;
        auto [at, fresh] = oldest.emplace(st.st_dev, file);
        if (!fresh && file->serial() < at->second->serial())
            at->second = file;
    }
    for (const auto& [device, file] : oldest) {
        if (syncfs(file->fd()) != 0)
            return errno;
    }
    return 0;
}

// Makes the names given in `folder` durable; the errno value of a failure, or 0.
int flushFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int error = fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

// The files a group may hold: the open-file limit less what the rest of the process needs.
std::size_t descriptorRoom(std::size_t reserved)
{
    rlimit limit { };
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 1024;
    const auto open = static_cast<std::size_t>(limit.rlim_cur);
    // A limit too low for the reserve still leaves half of it to the group.
    return std::max<std::size_t>(1, open > 2 * reserved ? open - reserved : open / 2);
}

} // namespace

CommitGroup::CommitGroup(Limits limits)
    : limits_(limits)
    , capacity_(std::max<std::size_t>(
          1, std::min(limits.files, descriptorRoom(limits.reservedDescriptors))))
{
    limits_.files = capacity_;
    committer_ = std::thread([this] { run(); });
}

CommitGroup::~CommitGroup() { finish(); }

void CommitGroup::add(std::unique_ptr<ReplacingFile> file, std::uint64_t bytes, Done done)
{
    std::unique_lock lock(mutex_);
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
    const auto fail = [](Entry& entry, const std::string& why) {
        const std::string target = entry.file->target();
        entry.file->discard();
        entry.done("cannot save " + target + ": " + why);
    };
    std::vector<ReplacingFile*> files;
    for (auto& entry : group)
        files.push_back(entry.file.get());
    if (const int error = flushData(files); error != 0) {
        const std::string why = "the flush to disk of the group of "
            + std::to_string(group.size()) + " files it was in failed: " + systemMessage(error);
        for (auto& entry : group)
            fail(entry, why);
        return;
    }
    // The names, then each folder that got one flushed once.
    std::map<std::string, int> folders; // its flush's errno value
    std::vector<Entry*> placed;
    for (auto& entry : group) {
        const std::string folder = entry.file->folder();
        if (!entry.file->place()) {
            entry.done("cannot save " + entry.file->target() + ": " + entry.file->error());
            continue;
        }
        folders.emplace(folder, 0);
        placed.push_back(&entry);
    }
    for (auto& [folder, error] : folders)
        error = flushFolder(folder);
    for (auto* entry : placed) {
        const std::string folder = entry->file->folder();
        const int error = folders[folder];
        if (error == 0)
            entry->done("");
        else
            entry->done("cannot save " + entry->file->target()
                + ": it has its name, but the flush to disk of its folder " + folder
                + " failed: " + systemMessage(error));
    }
}

} // namespace host
