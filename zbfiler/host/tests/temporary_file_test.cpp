/*
 * Exercises the host's temporary files against real folders, locks and ownership. A sweep deletes
 * leftovers from dead runs, telling them from live ones by name, file kind, owner and lock. The
 * later tests follow one temporary from construction, through writes to its descriptor, to
 * placeAs, which puts it at its final name, or to destruction, which discards it. Failures are
 * checked for the error number, the system's text and an unchanged folder listing.
 */
#include <zbfiler/host/FileError.h>
#include <zbfiler/host/TemporaryFile.h>
#include <zbfiler/testing/Files.h>
#include <zbfiler/testing/OutsideProgram.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

TEST(TemporaryFile, SweepRemovesOnlyTheTemporariesNoLiveProcessHolds)
{
    fixtures::TempDir dir;
    // A temporary whose lock another open file holds, as a live run's would be.
    const std::string live = dir.write(".zbhost-live.cal-Ab12Cd", "being made");
    // flock belongs to the open file description, so a lock taken through this descriptor
    // conflicts with one tried through another open of the file, even inside one process. That
    // lets the test stand in for a live run without forking.
    const int holder = open(live.c_str(), O_RDONLY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    dir.write(".zbhost-dead.cal-Zz9900", "left by a killed run");
    // One letter between the prefix and the random part is enough of a name, and no extension is
    // needed, so this one must go as well.
    dir.write(".zbhost-x-Q1w2E3", "left by a killed run");
    const std::vector<std::string> kept {
        "-zbhost-a.cal-Ab12Cd", // not hidden
        ".zbhost-a.cal-Ab12C", // five random letters
        ".zbhost-a.cal_Ab12Cd", // no dash before them
        ".zbhost-a.cal-Ab1.Cd", // not letters
        ".zbhost--Ab12Cd", // no name between
        "a.cal", // a user's file
    };
    for (const auto& name : kept)
        dir.write(name, "someone's");
    // The link and the folder below have names that fit the pattern, so only their file kind can
    // save them from the sweep.
    ASSERT_EQ(symlink("a.cal", (dir / ".zbhost-link.cal-Ab12Cd").c_str()), 0);
    dir.folder(".zbhost-dir.cal-Ab12Cd");

    host::TemporaryFile::sweep(dir.path());

    std::vector<std::string> expected = kept;
    expected.insert(expected.end(),
        { ".zbhost-dir.cal-Ab12Cd", ".zbhost-link.cal-Ab12Cd", ".zbhost-live.cal-Ab12Cd" });
    // The listings are compared as whole vectors, so order counts: '-' sorts before '.', which
    // puts "-zbhost-a.cal-Ab12Cd" first.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dir.names(), expected);
    // Closing the only descriptor of that open file also drops its lock.
    close(holder);

    // Once a process for each folder: a second sweep leaves what a later run left.
    dir.write(".zbhost-later.cal-Ab12Cd", "left");
    host::TemporaryFile::sweep(dir.path());
    EXPECT_TRUE(fixtures::exists(dir / ".zbhost-later.cal-Ab12Cd"));
}

TEST(TemporaryFile, SweepLeavesAnotherUsersTemporaries)
{
    if (geteuid() != 0)
        ZB_SKIP_OR_FAIL_UNDER_CI("giving a file to another user takes root");
    fixtures::TempDir dir;
    const std::string others = dir.write(".zbhost-notes-ABCDEF", "nobody's, unlocked");
    // The name fits the pattern and no lock is held, so the owner is the one thing that keeps this
    // file from being swept.
    ASSERT_EQ(chown(others.c_str(), 65534, 65534), 0);
    dir.write(".zbhost-mine.cal-ABCDEF", "left by a killed run of this user");
    // Sweeping works once per folder in a process, so this test needs a folder that no earlier
    // sweep has seen.
    host::TemporaryFile::sweep(dir.path());
    EXPECT_EQ(dir.names(), std::vector<std::string> { ".zbhost-notes-ABCDEF" });
}

TEST(TemporaryFile, HasNoNameUntilPlacedAndReplacesOnlyThen)
{
    fixtures::TempDir dir;
    const std::string target = dir.write("out.cal", "old");
    {
        host::TemporaryFile file(dir.path(), ".zbhost-out.cal-XXXXXX");
        ASSERT_GE(file.fd(), 0);
        ASSERT_EQ(write(file.fd(), "new", 3), 3);
        // Unnamed on this file system; named and locked where it cannot be.
        if (file.path().empty()) {
            EXPECT_EQ(dir.names(), std::vector<std::string> { "out.cal" });
        }
        // Written data must not reach the target before placeAs: a run that dies here leaves the
        // old file whole.
        EXPECT_EQ(fixtures::readFile(target), "old");
        EXPECT_NO_THROW(file.placeAs("out.cal"));
        // Placing gives up the descriptor, so nothing more can be written through this object.
        EXPECT_EQ(file.fd(), -1);
    }
    EXPECT_EQ(fixtures::readFile(target), "new");
    EXPECT_EQ(dir.names(), std::vector<std::string> { "out.cal" });
    {
        host::TemporaryFile file(dir.path(), ".zbhost-out.cal-XXXXXX"); // never placed
        ASSERT_EQ(write(file.fd(), "lost", 4), 4);
    }
    EXPECT_EQ(fixtures::readFile(target), "new");
    EXPECT_EQ(dir.names(), std::vector<std::string> { "out.cal" });
}

TEST(TemporaryFile, FailuresThrowTheSystemsMessageAndLeaveNothing)
{
    fixtures::TempDir dir;
    try {
        host::TemporaryFile file(dir / "no-such-folder", ".zbhost-out.cal-XXXXXX");
        ADD_FAILURE() << "made in a folder that does not exist";
    } catch (const host::FileError& e) {
        EXPECT_EQ(e.errorNumber(), ENOENT);
        EXPECT_EQ(std::string(e.what()), std::strerror(ENOENT));
    }

    // A folder stands at the name: the placing fails, and the temporary is gone with it.
    ASSERT_EQ(mkdir((dir / "out.cal").c_str(), 0700), 0);
    // The folder has content, so it cannot be replaced as an empty one might be.
    ASSERT_EQ(mkdir((dir / "out.cal/inside").c_str(), 0700), 0);
    host::TemporaryFile file(dir.path(), ".zbhost-out.cal-XXXXXX");
    try {
        file.placeAs("out.cal");
        ADD_FAILURE() << "placed over a folder";
    } catch (const host::FileError& e) {
        // The exact number is left open; the message only has to match whichever number was
        // reported.
        EXPECT_NE(e.errorNumber(), 0);
        EXPECT_EQ(std::string(e.what()), std::strerror(e.errorNumber()));
    }
    EXPECT_EQ(file.fd(), -1);
    EXPECT_EQ(dir.names(), std::vector<std::string> { "out.cal" });
    // A second placing after a failed one is a caller's mistake, hence logic_error and not
    // FileError.
    EXPECT_THROW(file.placeAs("out.cal"), std::logic_error);
}
