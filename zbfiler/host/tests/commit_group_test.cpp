/*
 * Drives CommitGroup with finished temporaries and checks what it reports and what then stands on
 * disk. finished() writes a temporary and hands its ownership to add(), along with a callback from
 * Outcomes that records the result and looks at the target at that very moment. groupsOf() sets a
 * long wait, so a group is committed when its count is reached or when the group object finishes.
 * The tests read the outcomes only after finish() or the end of the block holding the group, when
 * the reports are in.
 */
#include <zbfiler/host/CommitGroup.h>
#include <zbfiler/host/TemporaryFile.h>
#include <zbfiler/testing/Files.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A complete output for `target` holding `bytes`, not yet in place.
std::unique_ptr<host::ReplacingFile> finished(const std::string& target, const std::string& bytes)
{
    auto file = std::make_unique<host::ReplacingFile>(target);
    // A short write counts as a failure too, so a test never goes on with a partial file.
    if (::write(file->fd(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("cannot write a temporary for " + target);
    return file;
}

// What the group said of each target, and what stood at the target when it said so.
struct Outcomes {
    // Held during each report, so that callbacks on another thread cannot disturb the maps.
    std::mutex mutex;
    std::map<std::string, std::string> error;
    std::map<std::string, std::string> seen;

    // The callback keeps a pointer to this object and its own copy of the target, so the Outcomes
    // must outlive the group; the tests declare it before the group's block.
    host::CommitGroup::Done forTarget(const std::string& target)
    {
        return [this, target](const std::optional<host::FileError>& failure) {
            std::lock_guard lock(mutex);
            error[target] = failure ? failure->what() : "";
            struct stat st { };
            // Only a regular file is read: reading a FIFO here could block, or take the bytes
            // meant for the test's reader.
            seen[target] = ::stat(target.c_str(), &st) != 0 ? "(none)"
                : S_ISREG(st.st_mode)                       ? fixtures::readFile(target)
                                                            : "(not a file)";
        };
    }
};

bool noTemporaries(const fixtures::TempDir& dir)
{
    for (const auto& name : dir.names()) {
        if (host::TemporaryFile::isTemporaryName(name))
            return false;
    }
    return true;
}

host::CommitGroup::Limits groupsOf(std::size_t files)
{
    host::CommitGroup::Limits limits;
    limits.files = files;
    limits.wait = std::chrono::seconds(30); // groups form by count, or at the end
    return limits;
}

} // namespace

TEST(CommitGroup, EachFileIsInPlaceWhenItIsReportedSaved)
{
    fixtures::TempDir a, b;
    fixtures::writeFile(a / "old.cal", "old contents");
    // In twos these make { old, 1 }, { 2, 3 } and { 4 }; the middle group spans both folders.
    std::vector<std::string> targets { a / "old.cal", a / "1.cal", b / "2.cal", a / "3.cal",
        b / "4.cal" };
    Outcomes outcomes;
    {
        host::CommitGroup group(groupsOf(2)); // two groups and a last, smaller one
        for (const auto& target : targets)
            group.add(finished(target, "new " + target), 4, outcomes.forTarget(target));
        group.finish();
    }
    for (const auto& target : targets) {
        EXPECT_EQ(outcomes.error[target], "") << target;
        EXPECT_EQ(outcomes.seen[target], "new " + target) << "named before it was reported";
        EXPECT_EQ(fixtures::readFile(target), "new " + target);
    }
    EXPECT_TRUE(noTemporaries(a));
    EXPECT_TRUE(noTemporaries(b));
}

TEST(CommitGroup, AFailedFlushFailsTheWholeGroupAndNamesNoFile)
{
    fixtures::TempDir dir;
    fixtures::writeFile(dir / "old.cal", "old contents");
    const std::vector<std::string> targets { dir / "old.cal", dir / "new.cal", dir / "bad.cal" };
    Outcomes outcomes;
    {
        host::CommitGroup group(groupsOf(3));
        for (const auto& target : targets) {
            auto file = finished(target, "new");
            if (target == dir / "bad.cal") {
                // A descriptor that fsync refuses (EINVAL), in the temporary's place.
                int ends[2];
                ASSERT_EQ(pipe(ends), 0);
                // dup2 closes the temporary's file and puts the pipe under the same number, so the
                // ReplacingFile, unaware, still owns a valid descriptor after both ends are
                // closed.
                ASSERT_EQ(dup2(ends[0], file->fd()), file->fd());
                close(ends[0]);
                close(ends[1]);
            }
            group.add(std::move(file), 3, outcomes.forTarget(target));
        }
    }
    for (const auto& target : targets) {
        EXPECT_EQ(outcomes.error[target],
            "cannot save " + target
                + ": the flush to disk of the group of 3 files it was in failed: Invalid argument");
    }
    EXPECT_EQ(fixtures::readFile(dir / "old.cal"), "old contents");
    // Neither the new names nor any temporaries are left.
    EXPECT_EQ(dir.names(), std::vector<std::string> { "old.cal" });
}

TEST(CommitGroup, HoldsNoMoreFilesThanTheOpenFileLimitLeavesRoomFor)
{
    rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // Only the soft limit is lowered; the hard limit stays, so the saved value can be restored.
    const rlimit low { 64, saved.rlim_max };
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    fixtures::TempDir dir;
    Outcomes outcomes;
    std::size_t capacity = 0;
    {
        // Far above what 64 descriptors allow, so the capacity and not this count must trigger the
        // commits: (64 - 24) / 2 = 20.
        auto limits = groupsOf(1000);
        limits.reservedDescriptors = 24;
        host::CommitGroup group(limits);
        capacity = group.capacity();
        // Twice as many files as descriptors: each is made only once there is room for it.
        for (int i = 0; i < 128; ++i) {
            const std::string target = dir / (std::to_string(i) + ".cal");
            group.add(finished(target, std::to_string(i)), 1, outcomes.forTarget(target));
        }
    }
    // Restored before the assertions, since a failing ASSERT returns at once and would leave later
    // tests with the low limit.
    setrlimit(RLIMIT_NOFILE, &saved);
    // Each file held keeps two descriptors: its temporary, and the folder it is named in.
    EXPECT_EQ(capacity, 20u);
    ASSERT_EQ(outcomes.error.size(), 128u);
    for (const auto& [target, error] : outcomes.error)
        EXPECT_EQ(error, "") << target;
}

TEST(CommitGroup, AFifoAmongTheFilesIsWrittenAsItStandsAndFailsNoOne)
{
    // A pipe takes no fsync (EINVAL): flushed with the group it would fail every file in it.
    fixtures::TempDir dir;
    const std::string fifo = dir / "pipe.cal";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Without O_NONBLOCK this open would wait for a writer, which comes only later in this same
    // thread.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const std::vector<std::string> targets { dir / "a.cal", fifo, dir / "b.cal" };
    Outcomes outcomes;
    {
        host::CommitGroup group(groupsOf(3));
        for (const auto& target : targets)
            group.add(finished(target, "new"), 3, outcomes.forTarget(target));
    }
    for (const auto& target : targets)
        EXPECT_EQ(outcomes.error[target], "") << target;
    // Zeroed, so the three bytes read end in a null for the string below.
    char got[8] = {};
    EXPECT_EQ(read(reader, got, sizeof got), 3);
    EXPECT_EQ(std::string(got), "new");
    close(reader);
    EXPECT_EQ(fixtures::readFile(dir / "b.cal"), "new");
}
