#include <zbfiler/host/FileStream.h>
#include <zbfiler/testing/Bitmap.h>
#include <zbfiler/testing/CalsBuilder.h>
#include <zbfiler/testing/FifoReader.h>
#include <zbfiler/testing/Files.h>
#include <zbfiler/testing/tiff/TiffFixtures.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

// When set, fsync fails with EIO, as on a disk that cannot take the file's blocks.
bool failFsync = false;

} // namespace

// The program's fsync, which the host library's calls bind to: the C library's unless told to fail.
extern "C" int fsync(int fd)
{
    if (failFsync) {
        errno = EIO;
        return -1;
    }
    static const auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    return real(fd);
}

namespace {

std::size_t openDescriptors()
{
    const std::filesystem::directory_iterator all("/proc/self/fd");
    return static_cast<std::size_t>(std::distance(begin(all), end(all)));
}

// Limits the size of files this process writes, so that a write falls short (EFBIG).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }

private:
    rlimit saved_ {};
    void (*previous_)(int);
};

int write(host::FileStream& s, const std::string& bytes)
{
    return s.write(bytes.data(), static_cast<int>(bytes.size()));
}

// The stream's first failure, which the module was answered 0 for, or "".
std::string failure(const host::FileStream& s)
{
    try {
        s.throwIfFailed();
        return "";
    } catch (const host::FileError& e) {
        return e.what();
    }
}

// Why the commit failed, or "" when it put the file in place.
std::string commitFailure(host::FileStream& s)
{
    try {
        s.commit();
        return "";
    } catch (const host::FileError& e) {
        return e.what();
    }
}

} // namespace

TEST(FileStream, WritesSeeksAndReplacesTheTargetOnCommit)
{
    fixtures::TempDir dir;
    const std::string target = dir / "out.cal";
    fixtures::writeFile(target, "old contents");
    host::FileStream s(target);
    EXPECT_EQ(s.isOpen(), 0);
    ASSERT_EQ(s.open(1), 1);
    EXPECT_EQ(s.open(1), 0); // one file a stream
    EXPECT_EQ(write(s, "0123456789"), 10);
    EXPECT_EQ(s.seek(2, 0), 2);
    EXPECT_EQ(write(s, "ab"), 2);
    EXPECT_EQ(s.seek(1, 1), 5);
    EXPECT_EQ(s.tell(), 5);
    EXPECT_EQ(write(s, "c"), 1);
    EXPECT_EQ(s.seek(0, 2), 10);
    EXPECT_EQ(s.length(), 10);
    EXPECT_EQ(write(s, ""), 0);
    EXPECT_EQ(s.write(nullptr, 3), 0);
    EXPECT_EQ(s.seek(0, 3), -1); // no such origin: refused, no harm done

    // Until the commit the target is untouched and the bytes are in a temporary, unnamed where
    // the file system allows it, else hidden.
    EXPECT_EQ(fixtures::readFile(target), "old contents");
    EXPECT_EQ(fixtures::openFilesIn(dir.path()), 1u);
    for (const auto& name : dir.names())
        EXPECT_TRUE(name == "out.cal" || name.starts_with(".zbhost-out.cal-")) << name;
    s.close();
    EXPECT_EQ(write(s, "late"), 0);
    EXPECT_EQ(failure(s), "");
    ASSERT_EQ(commitFailure(s), "");
    EXPECT_EQ(fixtures::readFile(target), "01ab4c6789");
    EXPECT_EQ(dir.names(), std::vector<std::string> { "out.cal" });
}

TEST(FileStream, NothingArrivesWithoutACloseAndACommit)
{
    fixtures::TempDir dir;
    const std::string target = dir / "out.cal";
    fixtures::writeFile(target, "old contents");
    {
        host::FileStream s(target); // destroyed open
        ASSERT_EQ(s.open(1), 1);
        write(s, "new");
    }
    {
        host::FileStream s(target); // committed without a close
        ASSERT_EQ(s.open(1), 1);
        write(s, "new");
        EXPECT_EQ(commitFailure(s), target + " was not finished");
    }
    {
        host::FileStream s(target); // never opened
        s.close();
        EXPECT_EQ(commitFailure(s), target + " was not finished");
    }
    EXPECT_EQ(fixtures::readFile(target), "old contents");
    EXPECT_EQ(dir.names(), std::vector<std::string> { "out.cal" });
}

TEST(FileStream, WritesAndSeeksAnywhereGiveTheBytesOfAPlainFile)
{
    // Small writes between seeks as a header is written, pieces across block boundaries, a
    // block-aligned run larger than the buffer, whole pages at a page boundary, rewrites of
    // bytes already written out, a hole.
    constexpr int kBlock = static_cast<int>(host::FileStream::kBufferSize);
    struct Step {
        int seekTo; // -1: write at the current position
        int bytes;
    };
    const std::vector<Step> steps = { { 0, 10 }, { -1, 118 }, { 128, 10 }, { -1, 1910 },
        { -1, kBlock - 100 }, { -1, kBlock }, { 3 * kBlock, 2 * kBlock + 5 }, { 20, 30 },
        { 5 * kBlock + 1, 7 }, { 7 * kBlock, 1 }, { 2 * kBlock - 3, 9 }, { 40960, 12289 } };
    fixtures::TempDir dir;
    host::FileStream s(dir / "out.cal");
    ASSERT_EQ(s.open(1), 1);
    std::string expected;
    int position = 0;
    char fill = 'a';
    for (const auto& step : steps) {
        if (step.seekTo >= 0) {
            position = step.seekTo;
            ASSERT_EQ(s.seek(position, 0), position);
        }
        const std::string bytes(static_cast<std::size_t>(step.bytes), fill++);
        ASSERT_EQ(write(s, bytes), step.bytes);
        if (expected.size() < static_cast<std::size_t>(position + step.bytes))
            expected.resize(static_cast<std::size_t>(position + step.bytes), '\0');
        expected.replace(static_cast<std::size_t>(position), bytes.size(), bytes);
        position += step.bytes;
        ASSERT_EQ(s.tell(), position);
        ASSERT_EQ(s.length(), static_cast<int>(expected.size()));
    }
    EXPECT_EQ(s.seek(0, 2), static_cast<int>(expected.size()));
    s.close();
    ASSERT_EQ(commitFailure(s), "");
    EXPECT_TRUE(fixtures::readFile(dir / "out.cal") == expected);
}

TEST(FileStream, AFailedWriteKeepsTheOldFile)
{
    // The file may grow to 100 bytes. Bytes that fit the buffer are taken, and fail when the
    // buffer is written: at the close, or at the write that needs room in the buffer; any
    // write after that takes nothing.
    constexpr int kBlock = static_cast<int>(host::FileStream::kBufferSize);
    struct Case {
        std::vector<int> writes;
        std::vector<int> taken;
    };
    const std::vector<Case> cases = {
        { { 60, 60 }, { 60, 60 } }, { { 60, kBlock, 1 }, { 60, kBlock - 60, 0 } },
        { { kBlock, 1 }, { 0, 0 } }, // a whole block goes straight to the file
    };
    for (const auto& c : cases) {
        fixtures::TempDir dir;
        const std::string target = dir / "out.cal";
        fixtures::writeFile(target, "old contents");
        host::FileStream s(target);
        ASSERT_EQ(s.open(1), 1);
        {
            FileSizeLimit limit(100);
            for (std::size_t i = 0; i < c.writes.size(); ++i)
                EXPECT_EQ(
                    write(s, std::string(static_cast<std::size_t>(c.writes[i]), 'x')), c.taken[i])
                    << "write " << i;
            s.close();
        }
        EXPECT_EQ(failure(s), "cannot write " + target + ": File too large");
        EXPECT_EQ(commitFailure(s), "cannot write " + target + ": File too large");
        EXPECT_EQ(fixtures::readFile(target), "old contents");
        EXPECT_EQ(dir.names(), std::vector<std::string> { "out.cal" });
    }
}

TEST(FileStream, AFailedFlushToDiskKeepsTheOldFileAndClosesTheTemporary)
{
    fixtures::TempDir dir;
    const std::string target = dir / "out.cal";
    fixtures::writeFile(target, "old contents");
    const std::size_t descriptors = openDescriptors();
    {
        host::FileStream s(target);
        ASSERT_EQ(s.open(1), 1);
        EXPECT_EQ(write(s, "new contents"), 12);
        s.close();
        failFsync = true;
        const std::string failed = commitFailure(s);
        failFsync = false;
        EXPECT_EQ(failed, "cannot save " + target + ": " + std::strerror(EIO));
        EXPECT_EQ(openDescriptors(), descriptors);
    }
    EXPECT_EQ(fixtures::readFile(target), "old contents");
    EXPECT_EQ(dir.names(), std::vector<std::string> { "out.cal" });
}

TEST(FileStream, AFailedSeekKeepsTheOldFile)
{
    // The bytes after a seek that failed would land in the wrong place.
    fixtures::TempDir dir;
    const std::string target = dir / "out.cal";
    fixtures::writeFile(target, "old contents");
    host::FileStream s(target);
    ASSERT_EQ(s.open(1), 1);
    EXPECT_EQ(s.seek(-20, 1), -1);
    EXPECT_EQ(failure(s), "cannot seek in " + target + ": Invalid argument");
    s.close();
    EXPECT_EQ(commitFailure(s), "cannot seek in " + target + ": Invalid argument");
    EXPECT_EQ(fixtures::readFile(target), "old contents");
}

TEST(FileStream, OpenFailsInAMissingFolderAndForOtherModes)
{
    fixtures::TempDir dir;
    host::FileStream other(dir / "x.cal");
    EXPECT_EQ(other.open(0), 0);
    EXPECT_EQ(other.open(2), 0);
    EXPECT_TRUE(dir.names().empty());

    host::FileStream missing(dir / "no/such/x.cal");
    EXPECT_EQ(missing.open(1), 0);
    const std::string missingFolder = "cannot save as " + dir / "no/such/x.cal" + ": the folder "
        + dir / "no/such" + " does not exist";
    EXPECT_EQ(failure(missing), missingFolder);
    EXPECT_EQ(write(missing, "x"), 0);
    EXPECT_EQ(missing.seek(0, 2), -1);
    EXPECT_EQ(missing.canSeek(), 1);
    missing.close();
    EXPECT_EQ(commitFailure(missing), missingFolder); // the first failure, whatever came after
}

TEST(FileStream, NewFilesGetTheUsualPermissions)
{
    // As open(2) with 0666 would make it under the umask, not the temporary's 0600.
    fixtures::TempDir dir;
    const mode_t mask = umask(0);
    umask(mask);
    host::FileStream s(dir / "x.cal");
    ASSERT_EQ(s.open(1), 1);
    s.close();
    ASSERT_EQ(commitFailure(s), "");
    struct stat st { };
    ASSERT_EQ(stat((dir / "x.cal").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
}

TEST(FileStream, AReplacedFileKeepsItsPermissions)
{
    // A private file saved over stays private.
    fixtures::TempDir dir;
    const std::string target = dir / "x.cal";
    {
        host::FileStream first(target);
        ASSERT_EQ(first.open(1), 1);
        first.close();
        ASSERT_EQ(commitFailure(first), "");
    }
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    host::FileStream s(target);
    ASSERT_EQ(s.open(1), 1);
    s.close();
    ASSERT_EQ(commitFailure(s), "");
    struct stat st { };
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(FileStream, TheTemporarysNameFitsWhateverTheTargetsName)
{
    // A legal name of up to NAME_MAX bytes must leave room for the temporary's; the part of
    // the name kept is cut between characters.
    const std::string e = "\xC3\xA9"; // é
    std::string accents;
    while (accents.size() < 250)
        accents += e;
    const std::string cases[] = { "out.cal", std::string(240, 'x'), std::string(241, 'x'),
        std::string(251, 'x') + ".cal", accents + "x.cal" };
    for (const auto& name : cases) {
        SCOPED_TRACE(name.size());
        const std::string pattern = host::ReplacingFile::temporaryName(name);
        EXPECT_LE(pattern.size(), static_cast<std::size_t>(NAME_MAX));
        EXPECT_EQ(pattern.rfind(".zbhost-", 0), 0u);
        EXPECT_EQ(pattern.substr(pattern.size() - 7), "-XXXXXX");
        const std::string kept = pattern.substr(8, pattern.size() - 15);
        EXPECT_EQ(name.rfind(kept, 0), 0u);
        EXPECT_GE(kept.size(), std::min<std::size_t>(name.size(), 239));
        EXPECT_NE(static_cast<unsigned char>(kept.back()), 0xC3); // not half a character
    }

    fixtures::TempDir dir;
    const std::string target = dir / (accents + "x.cal");
    ASSERT_EQ(target.size() - dir.path().size() - 1, 255u);
    host::FileStream s(target);
    ASSERT_EQ(s.open(1), 1) << failure(s);
    EXPECT_EQ(write(s, "new"), 3);
    s.close();
    ASSERT_EQ(commitFailure(s), "");
    EXPECT_EQ(fixtures::readFile(target), "new");
    EXPECT_EQ(dir.names().size(), 1u);
}

namespace {

// The steps of a header written with small writes and seeks inside the first block, a hole,
// then data across several blocks, as FileStream's writer makes them; the bytes a file gets.
std::string writeHeaderAndData(host::FileStream& s)
{
    constexpr int kBlock = static_cast<int>(host::FileStream::kBufferSize);
    struct Step {
        int seekTo; // -1: at the current position
        int bytes;
    };
    const Step steps[] = { { 0, 10 }, { 128, 10 }, { 20, 30 }, { 2048, 5000 }, { 9000, 1 },
        { -1, 3 * kBlock + 17 }, { -1, 4096 }, { 4 * kBlock, 100 } };
    std::string expected;
    char fill = 'a';
    int position = 0;
    for (const auto& step : steps) {
        if (step.seekTo >= 0) {
            position = step.seekTo;
            EXPECT_EQ(s.seek(position, 0), position);
        }
        const std::string bytes(static_cast<std::size_t>(step.bytes), fill++);
        EXPECT_EQ(write(s, bytes), step.bytes);
        if (expected.size() < static_cast<std::size_t>(position + step.bytes))
            expected.resize(static_cast<std::size_t>(position + step.bytes), '\0');
        expected.replace(static_cast<std::size_t>(position), bytes.size(), bytes);
        position += step.bytes;
    }
    EXPECT_EQ(s.seek(0, 2), static_cast<int>(expected.size())); // the length, as at close
    return expected;
}

} // namespace

TEST(FileStream, AFifoGetsTheBytesOfAFileInOrderAndStaysAFifo)
{
    fixtures::TempDir dir;
    const std::string fifo = dir / "out.cal";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fixtures::FifoReader reader(fifo);
    host::FileStream s(fifo);
    ASSERT_EQ(s.open(1), 1) << failure(s);
    EXPECT_EQ(s.canSeek(), 0);
    const std::string expected = writeHeaderAndData(s);
    s.close();
    ASSERT_EQ(commitFailure(s), "");
    EXPECT_EQ(s.size(), static_cast<std::int64_t>(expected.size()));
    EXPECT_TRUE(reader.take() == expected);
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    EXPECT_EQ(dir.names(), std::vector<std::string> { "out.cal" });

    // The same steps give a file those bytes.
    host::FileStream file(dir / "file.cal");
    ASSERT_EQ(file.open(1), 1);
    EXPECT_EQ(writeHeaderAndData(file), expected);
    file.close();
    ASSERT_EQ(commitFailure(file), "");
    EXPECT_TRUE(fixtures::readFile(dir / "file.cal") == expected);
}

TEST(FileStream, AFifoCannotGoBackPastWhatWentOut)
{
    // Inside the buffer a seek back is absorbed; past what has gone out, the bytes written
    // there fail, and the stream says why and where, rather than sending them out of place.
    constexpr int kBlock = static_cast<int>(host::FileStream::kBufferSize);
    fixtures::TempDir dir;
    const std::string fifo = dir / "out.cal";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fixtures::FifoReader reader(fifo);
    host::FileStream s(fifo);
    ASSERT_EQ(s.open(1), 1) << failure(s);
    EXPECT_EQ(write(s, std::string(100, 'a')), 100);
    EXPECT_EQ(s.seek(10, 0), 10);
    EXPECT_EQ(write(s, "b"), 1);
    EXPECT_EQ(s.seek(0, 2), 100);
    EXPECT_EQ(write(s, std::string(2 * kBlock, 'c')), 2 * kBlock);
    EXPECT_EQ(s.seek(10, 0), 10);
    EXPECT_EQ(write(s, "d"), 1); // buffered: fails when it has to go out
    s.close();
    EXPECT_EQ(commitFailure(s),
        "cannot write " + fifo
            + " in order: it is a pipe or a device, which cannot go back to byte 10 once "
            + std::to_string(2 * kBlock + 100) + " bytes have gone out: Illegal seek");
    EXPECT_EQ(reader.take().size(), static_cast<std::size_t>(2 * kBlock + 100));
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

TEST(FileStream, AFifoWhoseReaderGoesAwayFailsAndSaysSo)
{
    const auto previous = std::signal(SIGPIPE, SIG_IGN); // as zbhost has it
    fixtures::TempDir dir;
    const std::string fifo = dir / "out.cal";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    {
        fixtures::FifoReader reader(fifo, 100);
        host::FileStream s(fifo);
        ASSERT_EQ(s.open(1), 1) << failure(s);
        const std::string block(host::FileStream::kBufferSize, 'x');
        for (int i = 0; i < 64 && failure(s).empty(); ++i)
            write(s, block);
        s.close();
        const std::string failed = commitFailure(s);
        EXPECT_EQ(failed.rfind("cannot write " + fifo + ": its reader went away after ", 0), 0u)
            << failed;
        EXPECT_EQ(reader.take(), std::string(100, 'x'));
    }
    std::signal(SIGPIPE, previous);
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

TEST(FileStream, TheWaitForAFifosReaderEndsWhenToldToStop)
{
    fixtures::TempDir dir;
    const std::string fifo = dir / "out.cal";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<bool> stop { false };
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop = true;
    });
    host::FileStream s(fifo, &stop);
    EXPECT_EQ(s.open(1), 0); // returns only once stopped: no reader ever comes
    stopper.join();
    EXPECT_EQ(failure(s), "cannot save as " + fifo + ": interrupted");
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    EXPECT_EQ(dir.names(), std::vector<std::string> { "out.cal" });
}
