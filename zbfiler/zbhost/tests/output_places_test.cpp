// What stands at the output path, respected by save and extract alike, through the built zbhost:
// a FIFO or a device written in order and left what it is, a reader that goes away; links
// followed (in a sticky folder only the user's or the folder owner's), hard links, the longest
// names; a file replaced only where it could be written in place, keeping its owner; and no file
// opened for writing but the output.

#include "RunZbhost.h"
#include <zbfiler/testing/Bitmap.h>
#include <zbfiler/testing/CalsBuilder.h>
#include <zbfiler/testing/FifoReader.h>
#include <zbfiler/testing/Files.h>
#include <zbfiler/testing/OutsideProgram.h>
#include <zbfiler/testing/tiff/TiffFixtures.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <grp.h>
#include <pwd.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

using fixtures::Bitmap;

namespace {

// Builds a new string in which each '@' of `text` becomes `at`, so withAt("@out.cal", "/t/") gives
// "/t/out.cal". The inserted text is not scanned again. Callers choose `at` with or without a
// closing slash to match how their patterns are written.
std::string withAt(const std::string& text, const std::string& at)
{
    std::string out;
    for (const char c : text)
        out += c == '@' ? at : std::string(1, c);
    return out;
}

} // namespace

// Each case runs the same kind of command twice, first into a regular file for the expected bytes,
// then into a FIFO, and compares the two. The output must not depend on whether the place written
// to can be sought or replaced.
TEST(OutputPlaces, WritesIntoAFifoAndLeavesItAFifo)
{
    fixtures::TempDir dir;
    fixtures::writeFile(dir / "in.pbm", fixtures::pbmRaw(fixtures::drawing(300, 200)));
    const std::string cals = plainOutput({ "save", dir / "in.pbm", "@" }, "out.cal");
    fixtures::writeFile(dir / "in.cal", cals);
    const std::string pbm = plainOutput({ "extract", dir / "in.cal", "@" }, "out.pbm");
    // A Group 4 strip is coded anew into a FIFO: a copy found to hold more rows than the page
    // could not be taken back from the reader.
    fixtures::writeFile(dir / "in.tif", fixtures::tiffFile({ fixtures::drawing(300, 200) }));
    // The expected bytes for the last case, which itself passes no --reencode: a FIFO output alone
    // must lead to the same coding as the option does for a file.
    const std::string coded = plainOutput({ "save", "--reencode", dir / "in.tif", "@" }, "out.cal");
    struct Case {
        const char* name;
        std::vector<std::string> args; // "@" names the FIFO
        std::string fifo;
        // A reference to `cals`, `pbm` or `coded`, which are declared before the array and so
        // outlive it.
        const std::string& expected;
    } cases[] = {
        { "save into a FIFO", { "save", dir / "in.pbm", "@" }, "fifo.cal", cals },
        { "save into a FIFO of no extension", { "save", "--format", "CALS1", dir / "in.pbm", "@" },
            "fifo", cals },
        { "extract a PBM into a FIFO", { "extract", dir / "in.cal", "@" }, "fifo.pbm", pbm },
        { "save a Group 4 TIFF into a FIFO", { "save", dir / "in.tif", "@" }, "fifo.cal", coded },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string fifo = dir / c.fifo;
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        // Must stand before zbhost runs: opening a FIFO to write waits for a reader, and zbhost()
        // returns only when the run has ended, so a reader started after it would never come.
        fixtures::FifoReader reader(fifo);
        std::vector<std::string> args = c.args;
        for (auto& a : args)
            a = a == "@" ? fifo : a;
        const RunResult run = zbhost(args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        // Compared with == inside EXPECT_TRUE, so that a failure does not print two binary files
        // as EXPECT_EQ would.
        EXPECT_TRUE(reader.take() == c.expected);
        EXPECT_TRUE(std::filesystem::is_fifo(fifo));
        if (args[0] == "save") { // the length written, not what stat says of a FIFO
            EXPECT_TRUE(contains(run.out, ", " + std::to_string(c.expected.size()) + " bytes, "))
                << run.out;
        }
        // Two cases use the name fifo.cal, and mkfifo fails on a name that exists, so the FIFO has
        // to go before the next round. The listing after the loop then shows the inputs alone,
        // with no temporary beside them.
        std::remove(fifo.c_str());
    }
    EXPECT_EQ(dir.names(), (std::vector<std::string> { "in.cal", "in.pbm", "in.tif" }));
}

TEST(OutputPlaces, WritesIntoADeviceAndLeavesItADevice)
{
    // A device of its own, like /dev/null: a host that replaced its output would otherwise
    // take the machine's /dev/null from every program on it.
    fixtures::TempDir dir;
    fixtures::writeFile(dir / "in.pbm", fixtures::pbmRaw(fixtures::drawing(300, 200)));
    // Only the size of this regular save is used below: a null device keeps nothing to read back,
    // so the length that zbhost reports is what can be compared.
    const std::string cals = plainOutput({ "save", dir / "in.pbm", "@" }, "out.cal");
    const std::string null = dir / "null";
    if (mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        ZB_SKIP_OR_FAIL_UNDER_CI("cannot make a device here (it takes root)");
    // Making the node is not enough: on a file system mounted nodev, mknod succeeds and the open
    // is refused. Trying it here tells that apart from a failure of zbhost.
    const int fd = open(null.c_str(), O_WRONLY);
    if (fd < 0)
        ZB_SKIP_OR_FAIL_UNDER_CI("cannot open a device in " + dir.path() + " (mounted nodev?)");
    close(fd);
    // The name "null" has no extension to tell the format by, hence --format.
    const RunResult run = zbhost({ "save", "--format", "CALS1", dir / "in.pbm", null });
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.out, ", " + std::to_string(cals.size()) + " bytes, ")) << run.out;
    struct stat st { };
    ASSERT_EQ(stat(null.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    // The type alone would also fit some other character device put in its place; the device
    // numbers show it is still the one made above.
    EXPECT_EQ(st.st_rdev, makedev(1, 3));
    EXPECT_EQ(dir.names(), (std::vector<std::string> { "in.pbm", "null" }));
}

TEST(OutputPlaces, AFifoReaderThatGoesAwayIsAnErrorThatSaysSo)
{
    // Far more than a pipe holds, so that zbhost is still writing when the reader leaves.
    fixtures::TempDir dir;
    // A raw PBM row of 3000 pixels takes 375 bytes, so the extract has about 1.1 MB to write,
    // against the 64 KiB that a Linux pipe holds by default.
    fixtures::writeFile(dir / "in.pbm", fixtures::pbmRaw(fixtures::drawing(3000, 3000, 5)));
    ASSERT_EQ(zbhost({ "save", dir / "in.pbm", dir / "in.cal" }).status, 0);
    struct Case {
        std::vector<std::string> args; // "@" the FIFO
        // Matched as a part of stderr, so a message may stop where the text starts to vary, as the
        // save's does before the amount written.
        std::string message;
    } cases[] = {
        { { "save", dir / "in.pbm", "@" },
            "zbhost: " + dir / "in.pbm" + ": cannot write @: its reader went away after " },
        { { "extract", dir / "in.cal", "@" }, "zbhost: @: cannot write: the reader went away" },
    };
    for (const auto& c : cases) {
        const std::string fifo = dir / (c.args[0] == "save" ? "fifo.cal" : "fifo.pbm");
        SCOPED_TRACE(fifo);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        // This reader leaves after 100 bytes, which the size of what it took confirms below.
        // zbhost's next write then finds no reader.
        fixtures::FifoReader reader(fifo, 100);
        std::vector<std::string> args = c.args;
        for (auto& a : args)
            a = a == "@" ? fifo : a;
        const RunResult run = zbhost(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(contains(run.err, withAt(c.message, fifo))) << run.err;
        EXPECT_TRUE(allPrefixed(run.err)) << run.err;
        // The line that reports a finished output must not appear for one that was cut short.
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(reader.take().size(), 100u);
        EXPECT_TRUE(std::filesystem::is_fifo(fifo));
        std::remove(fifo.c_str());
    }
    EXPECT_EQ(dir.names(), (std::vector<std::string> { "in.cal", "in.pbm" }));
}

// The output path goes through one or more links to a file that exists. The run has to replace
// that file and leave every link with the text it had, and a new folder for each case keeps links
// of one from showing in another.
TEST(OutputPlaces, ALinkIsFollowedAndStays)
{
    fixtures::TempDir made;
    fixtures::writeFile(made / "in.pbm", fixtures::pbmRaw(fixtures::drawing(64, 48)));
    const std::string cals = plainOutput({ "save", made / "in.pbm", "@" }, "out.cal");
    fixtures::writeFile(made / "in.cal", cals);
    const std::string pbm = plainOutput({ "extract", made / "in.cal", "@" }, "out.pbm");
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links; // name, text ("@" the folder)
        std::string file; // the file the links lead to, which holds "old" before
        bool extract;
        std::string output = {}; // the first link's name unless given
    } cases[] = {
        { "a link beside its file", { { "out.cal", "file.cal" } }, "file.cal", false },
        { "a link to a folder on the way", { { "via", "real" } }, "real/file.cal", false,
            "via/file.cal" },
        { "a parent after a link, the link target's", { { "via", "real/deep" } }, "real/file.cal",
            false, "via/../file.cal" },
        { "a link into another folder", { { "out.cal", "real/file.cal" } }, "real/file.cal",
            false },
        { "an absolute link", { { "out.cal", "@real/file.cal" } }, "real/file.cal", false },
        { "a chain, each link relative to its own folder",
            { { "out.cal", "real/hop.cal" }, { "real/hop.cal", "../other/file.cal" } },
            "other/file.cal", false },
        { "extract through a link", { { "out.pbm", "real/file.pbm" } }, "real/file.pbm", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::TempDir dir;
        // These folders come before the links because some links stand inside them, such as
        // real/hop.cal. Every case gets all three, whether it uses them or not, which keeps the
        // count at the end the same for all.
        dir.folder("real/deep");
        dir.folder("other");
        fixtures::writeFile(dir / c.file, "old");
        // A link's text is stored as it is and resolved only on use, so a chain can be made in any
        // order. "../other/file.cal" in real/hop.cal is resolved from real/, and "@real/file.cal"
        // becomes an absolute path in this case's folder.
        for (const auto& [name, text] : c.links)
            ASSERT_EQ(symlink(withAt(text, dir.path() + "/").c_str(), (dir / name).c_str()), 0);
        // For "via/../file.cal" the link leads to real/deep, whose parent is real, so the file is
        // real/file.cal. Dropping "via/.." from the text alone would give file.cal in the top
        // folder, which is wrong.
        const std::string output = dir / (c.output.empty() ? c.links.front().first : c.output);
        const RunResult run
            = zbhost(c.extract ? std::vector<std::string> { "extract", made / "in.cal", output }
                               : std::vector<std::string> { "save", made / "in.pbm", output });
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(fixtures::readFile(dir / c.file) == (c.extract ? pbm : cals));
        for (const auto& [name, text] : c.links)
            EXPECT_EQ(std::filesystem::read_symlink(dir / name), withAt(text, dir.path() + "/"));
        // No temporary left in any folder.
        std::vector<std::string> all;
        // The iterator does not go into linked folders by default, so a link such as `via` counts
        // as one entry and what it leads to is not listed twice.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
            all.push_back(entry.path().filename().string());
        // rfind with position 0 can match only at the start, so this tests for the prefix.
        for (const auto& name : all)
            EXPECT_NE(name.rfind(".zbhost-", 0), 0u) << name;
        // For the chain this is 2 + 4 = 6: out.cal, real, real/deep, real/hop.cal, other and
        // other/file.cal. A file made in the wrong place raises the count even if its name looks
        // ordinary.
        EXPECT_EQ(all.size(), c.links.size() + 4); // real/, real/deep/, other/, the file
    }
}

// The cases pin down one rule: a link is refused only where its folder is both sticky and writable
// by anyone, and the link belongs neither to the user running zbhost nor to the folder's owner.
// Mode 0777 lacks the first condition and 01755 the second, so links of others are followed there.
TEST(OutputPlaces, InAFolderAnyoneMayWriteOnlyLinksOfTheUserOrTheFolderOwnerAreFollowed)
{
    if (geteuid() != 0)
        ZB_SKIP_OR_FAIL_UNDER_CI("giving a link to another user takes root");
    // The test goes on only as root and zbhost runs as the same user, so "the user" in the case
    // names is uid 0.
    constexpr uid_t kRoot = 0, kOther = 1, kNobody = 65534;
    struct Case {
        const char* name;
        mode_t folderMode;
        uid_t folderOwner;
        uid_t linkOwner;
        bool followed;
        bool toFolder = false; // a link to the victim's folder, on the way to the output
    } cases[] = {
        { "the user's link in /tmp", 01777, kRoot, kRoot, true },
        { "another user's link in a folder of the user's", 01777, kRoot, kNobody, false },
        { "the folder owner's link", 01777, kNobody, kNobody, true },
        { "the user's link in another user's folder", 01777, kNobody, kRoot, true },
        { "a third user's link", 01777, kNobody, kOther, false },
        { "another user's link where anyone may write, but not sticky", 0777, kRoot, kNobody,
            true },
        { "another user's link in a sticky folder only its owner may write", 01755, kNobody, kOther,
            true },
        { "another user's link to a folder on the way", 01777, kRoot, kNobody, false, true },
        { "the user's link to a folder on the way", 01777, kRoot, kRoot, true, true },
    };
    fixtures::TempDir made;
    fixtures::writeFile(made / "in.pbm", fixtures::pbmRaw(fixtures::drawing(32, 32)));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::TempDir dir;
        const std::string shared = dir.folder("shared");
        ASSERT_EQ(chown(shared.c_str(), c.folderOwner, 0), 0);
        // chmod is not cut by the umask, so the folder has exactly the case's mode, sticky bit
        // included.
        ASSERT_EQ(chmod(shared.c_str(), c.folderMode), 0);
        fixtures::writeFile(dir / "victim.cal", "victim");
        // Both shapes end at the same file: out.cal leads straight to victim.cal, while via leads
        // to the folder above, making the output shared/via/victim.cal. One check of the victim's
        // content therefore serves all cases.
        const std::string link = shared + (c.toFolder ? "/via" : "/out.cal");
        ASSERT_EQ(
            symlink(c.toFolder ? dir.path().c_str() : (dir / "victim.cal").c_str(), link.c_str()),
            0);
        // lchown changes the link itself; chown would follow it, giving the victim away and
        // leaving the link to root.
        ASSERT_EQ(lchown(link.c_str(), c.linkOwner, 0), 0);
        const std::string output = c.toFolder ? link + "/victim.cal" : link;
        const RunResult run = zbhost({ "save", made / "in.pbm", output });
        EXPECT_EQ(run.status, c.followed ? 0 : 1) << run.err;
        // One comparison for both outcomes: the content must have changed if the link was to be
        // followed and must be untouched if not.
        EXPECT_EQ(fixtures::readFile(dir / "victim.cal") != "victim", c.followed);
        if (!c.followed) {
            EXPECT_TRUE(contains(run.err,
                "zbhost: " + made / "in.pbm" + ": cannot save as " + output + ": the link " + link
                    + " is in a folder anyone may write and belongs to user "
                    + std::to_string(c.linkOwner) + ", neither you nor the folder's owner"))
                << run.err;
        }
        EXPECT_TRUE(std::filesystem::is_symlink(link));
        EXPECT_EQ(dir.names(), (std::vector<std::string> { "shared", "victim.cal" }));
    }
}

// A batch's folders are made as its files are written: in a sticky output tree that anyone may
// write, a link that another user plants at a folder's name is not followed, so no folder, not
// even an empty one, is made where it leads; the user's own link is followed.
TEST(OutputPlaces, ABatchMakesItsFoldersThroughNoLinkAnotherUserPlantsInAStickyTree)
{
    if (geteuid() != 0)
        ZB_SKIP_OR_FAIL_UNDER_CI("planting a link as another user takes root");
    // Tried before anything is built, so that a machine where runuser does not work is not
    // reported as a failure of zbhost.
    const RunResult can = runProgram("runuser", { "-u", "nobody", "--", "true" });
    if (can.status != 0)
        ZB_SKIP_OR_FAIL_UNDER_CI("runuser cannot run as nobody here: " + can.err);
    constexpr uid_t kNobody = 65534;
    fixtures::TempDir made;
    // The batch is given the folder `tree`, and the path below it recurs in the output:
    // tree/a/x/in.pbm is saved as a/x/in.cal in the output folder. That gives two folder names, a
    // and a/x, at which a link can be planted.
    const std::string tree = made.folder("tree/a/x");
    fixtures::writeFile(tree + "/in.pbm", fixtures::pbmRaw(fixtures::drawing(32, 32)));
    ASSERT_EQ(zbhost({ "save", tree + "/in.pbm", made / "in.cal" }).status, 0);
    made.folder("cals/a/x");
    // Gives the extract cases an input tree of the same shape. A plain rename will do, as both
    // paths are in the same temporary folder.
    ASSERT_EQ(std::rename((made / "in.cal").c_str(), (made / "cals/a/x/in.cal").c_str()), 0);
    struct Case {
        const char* name;
        const char* link; // in the output folder, leading to the victim's folder
        bool byNobody; // planted by another user; else the user's own
        bool extract;
    } cases[] = {
        { "another user's link at the first folder", "a", true, false },
        { "another user's link at a folder below", "a/x", true, false },
        { "extract: another user's link at the first folder", "a", true, true },
        { "the user's own link at the first folder", "a", false, false },
        { "extract: the user's own link at a folder below", "a/x", false, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::TempDir dir;
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0); // for nobody to reach the tree
        const std::string out = dir.folder("out"), victim = dir.folder("victim");
        ASSERT_EQ(chmod(out.c_str(), 01777), 0);
        const std::string link = out + "/" + c.link;
        // A link at a/x needs a real folder `a` to stand in, made before the link is. With a link
        // at `a` that folder must not exist, or the name would be taken.
        const bool deep = std::string(c.link) == "a/x";
        if (deep) {
            // A folder of the tree that anyone may write into, as the output folder.
            ASSERT_EQ(chmod(dir.folder("out/a").c_str(), 01777), 0);
        }
        // Here nobody creates the link with its own rights, so the folder must really let another
        // user in. The user's own link comes from the test process directly.
        if (c.byNobody) {
            const RunResult plant
                = runProgram("runuser", { "-u", "nobody", "--", "ln", "-s", victim, link });
            ASSERT_EQ(plant.status, 0) << plant.err;
            struct stat st { };
            // lstat looks at the link; stat would report the owner of the victim's folder. Without
            // this check, a link with the wrong owner could make the case test something else.
            ASSERT_EQ(lstat(link.c_str(), &st), 0);
            ASSERT_EQ(st.st_uid, kNobody);
        } else {
            ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
        }
        const std::string name = c.extract ? "in.pbm" : "in.cal";
        const RunResult run = c.extract
            ? zbhost({ "extract", "-o", out, "--format", "pbm", made / "cals" })
            : zbhost({ "save", "-o", out, made / "tree" });
        // Below the link, the rest of the output's path: made in the victim's folder or not.
        const std::string below = deep ? name : "x/" + name;
        if (c.byNobody) {
            EXPECT_EQ(run.status, 1) << run.err;
            EXPECT_TRUE(contains(run.err,
                ": cannot make the folder " + link + ": the link " + link
                    + " is in a folder anyone may write and belongs to user 65534, neither you "
                      "nor the folder's owner; such a link is not followed\n"))
                << run.err;
            // The folder x counts as well as a file, so this also catches a run that made folders
            // through the link and was refused only later.
            EXPECT_TRUE(std::filesystem::is_empty(victim));
        } else {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_TRUE(fixtures::exists(victim + "/" + below)) << below;
        }
        EXPECT_TRUE(std::filesystem::is_symlink(link));
    }
}

// The output is replaced by a new file under its name, so its other hard links go on naming the
// old one. This is a warning and not an error: the status stays 0 and the new content is in place.
TEST(OutputPlaces, AnOutputWithOtherHardLinksIsReplacedWithAWarning)
{
    fixtures::TempDir dir;
    fixtures::writeFile(dir / "in.pbm", fixtures::pbmRaw(fixtures::drawing(32, 32)));
    ASSERT_EQ(zbhost({ "save", dir / "in.pbm", dir / "in.cal" }).status, 0);
    struct Case {
        std::vector<std::string> args;
        std::string output;
        std::vector<std::string> others;
        // "@" stands for the folder's path with its closing slash. The wording follows the number
        // of other names: one for out.cal, two for out.pbm.
        std::string warning;
    } cases[] = {
        { { "save", dir / "in.pbm" }, "out.cal", { "other.cal" },
            "zbhost: @in.pbm: warning: @out.cal has another name (a hard link), which keeps the "
            "old content\n" },
        { { "extract", dir / "in.cal" }, "out.pbm", { "a.pbm", "b.pbm" },
            "zbhost: @out.pbm: warning: @out.pbm has 2 other names (hard links), which keep the "
            "old content\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        const std::string output = dir / c.output;
        fixtures::writeFile(output, "old");
        // The links are made after the file is written and before the run, so all names share one
        // file when zbhost looks at it.
        for (const auto& other : c.others)
            ASSERT_EQ(link(output.c_str(), (dir / other).c_str()), 0);
        std::vector<std::string> args = c.args;
        args.push_back(output);
        const RunResult run = zbhost(args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(contains(run.err, withAt(c.warning, dir.path() + "/"))) << run.err;
        EXPECT_NE(fixtures::readFile(output), "old");
        for (const auto& other : c.others)
            EXPECT_EQ(fixtures::readFile(dir / other), "old");
    }
}

// NAME_MAX on Linux is 255 bytes: 251 + 4 for the extension just fits, and 252 + 4 = 256 does not.
// The shorter names matter for the temporary: ".zbhost-" before a whole name of 244 + 4 bytes
// would already make 256, so it cannot simply carry the full name.
TEST(OutputPlaces, OutputNamesUpToTheLongestLegalOneAreWritten)
{
    fixtures::TempDir dir;
    fixtures::writeFile(dir / "in.pbm", fixtures::pbmRaw(fixtures::drawing(32, 32)));
    ASSERT_EQ(zbhost({ "save", dir / "in.pbm", dir / "in.cal" }).status, 0);
    std::string accents; // two bytes a character
    // Stops at exactly 250 bytes, being 125 characters, and "x.cal" brings the name to 255. The
    // limit is in bytes, and a name shortened at some byte could be cut within a character.
    while (accents.size() < 250)
        accents += "\xC3\xA9";
    struct Case {
        std::string name;
        bool extract;
        int status;
    } cases[] = {
        { std::string(244, 'x') + ".cal", false, 0 }, { std::string(247, 'x') + ".cal", false, 0 },
        { std::string(251, 'x') + ".cal", false, 0 }, { accents + "x.cal", false, 0 },
        { std::string(251, 'x') + ".pbm", true, 0 },
        { std::string(252, 'x') + ".cal", false, 1 }, // past NAME_MAX
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.size());
        const std::string output = dir / c.name;
        const RunResult run
            = zbhost(c.extract ? std::vector<std::string> { "extract", dir / "in.cal", output }
                               : std::vector<std::string> { "save", dir / "in.pbm", output });
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.status == 0) {
            EXPECT_EQ(run.err, "");
            EXPECT_TRUE(fixtures::exists(output));
            std::remove(output.c_str());
        } else {
            EXPECT_TRUE(contains(run.err, ": File name too long\n")) << run.err;
        }
        // Holds after failures too: the name that is too long must leave no temporary. Outputs
        // that were written are removed above, so each round starts from the same two files.
        EXPECT_EQ(dir.names(), (std::vector<std::string> { "in.cal", "in.pbm" }));
    }
}

// Two permissions are needed together: to write the file that is there, and to make a new one in
// its folder. Replacing by rename needs only the second, so without a check of the first a
// read-only file in the user's own folder would be overwritten.
TEST(OutputPlaces, AFileIsReplacedOnlyWhereItCouldBeWrittenInPlace)
{
    // Run as nobody: root may write any file.
    if (geteuid() != 0)
        ZB_SKIP_OR_FAIL_UNDER_CI("running zbhost as nobody takes root");
    fixtures::TempDir dir;
    // zbhost runs as nobody below and has to pass through this folder to reach the inputs and the
    // case folders.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    fixtures::writeFile(dir / "in.pbm", fixtures::pbmRaw(fixtures::drawing(32, 32)));
    ASSERT_EQ(zbhost({ "save", dir / "in.pbm", dir / "in.cal" }).status, 0);
    const RunResult can = zbhostAsNobody({ "--version" });
    if (can.status != 0)
        ZB_SKIP_OR_FAIL_UNDER_CI("nobody cannot run zbhost here: " + can.err);
    constexpr uid_t kRoot = 0, kNobody = 65534;
    // A mode is never negative, so -1 cannot be mistaken for one; this is why fileMode is an int
    // and is cast to mode_t where it is used.
    constexpr int kNoFile = -1;
    // The largest uid_t, which chown itself takes to mean "leave as it is", so it cannot be the
    // number of a real owner.
    constexpr uid_t kKept = static_cast<uid_t>(-1);
    struct Case {
        const char* name;
        uid_t folderOwner;
        uid_t fileOwner;
        int fileMode; // kNoFile: none there
        bool extract;
        int status;
        std::string message; // "@" the folder's path
        uid_t ownerAfter = kKept;
    } cases[] = {
        { "the user's own file in the user's folder", kNobody, kNobody, 0644, false, 0, "" },
        // Replaced, not written in place: the owner cannot be kept, and the user is told.
        { "another user's file that the user may write", kNobody, kRoot, 0666, false, 0,
            "zbhost: " + dir / "in.pbm"
                + ": warning: @/out.cal belonged to user 0; the file that replaces it belongs to "
                  "you\n",
            kNobody },
        { "a read-only file in the user's folder", kNobody, kNobody, 0444, false, 1,
            "zbhost: " + dir / "in.pbm" + ": cannot save as @/out.cal: Permission denied\n" },
        { "another user's file in the user's folder", kNobody, kRoot, 0644, false, 1,
            "zbhost: " + dir / "in.pbm" + ": cannot save as @/out.cal: Permission denied\n" },
        { "a file the user may write in a folder the user may not", kRoot, kRoot, 0666, false, 1,
            "zbhost: " + dir / "in.pbm"
                + ": cannot save as @/out.cal: its folder @ may not be written, and the file is "
                  "replaced by a new one made there, so it cannot be replaced safely\n" },
        { "a new file in a folder the user may not write", kRoot, kRoot, kNoFile, false, 1,
            "zbhost: " + dir / "in.pbm"
                + ": cannot save as @/out.cal: cannot make a file in @: "
                  "Permission denied\n" },
        { "extract: the user's own file", kNobody, kNobody, 0644, true, 0, "" },
        { "extract: a read-only file", kNobody, kNobody, 0444, true, 1,
            "zbhost: @/out.pbm: cannot create: Permission denied\n" },
        { "extract: a file the user may write in a folder the user may not", kRoot, kRoot, 0666,
            true, 1, "zbhost: @/out.pbm: cannot create: its folder @ may not be written" },
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir.folder("f" + std::to_string(n++));
        ASSERT_EQ(chown(folder.c_str(), c.folderOwner, 0), 0);
        // With 0755 only the owner may add or rename files, so folderOwner alone decides whether
        // nobody can put a new file here.
        ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
        const std::string output = folder + (c.extract ? "/out.pbm" : "/out.cal");
        if (c.fileMode != kNoFile) {
            fixtures::writeFile(output, "old");
            ASSERT_EQ(chown(output.c_str(), c.fileOwner, 0), 0);
            ASSERT_EQ(chmod(output.c_str(), static_cast<mode_t>(c.fileMode)), 0);
        }
        const RunResult run = zbhostAsNobody(c.extract
                ? std::vector<std::string> { "extract", dir / "in.cal", output }
                : std::vector<std::string> { "save", dir / "in.pbm", output });
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_TRUE(contains(run.err, withAt(c.message, folder))) << run.err;
        // The expected listing follows from whether the output exists, so this check is about
        // anything else left in the folder, after success and failure alike.
        const std::vector<std::string> names = fixtures::exists(output)
            ? std::vector<std::string> { c.extract ? "out.pbm" : "out.cal" }
            : std::vector<std::string> {};
        std::vector<std::string> inFolder;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            inFolder.push_back(entry.path().filename().string());
        EXPECT_EQ(inFolder, names); // no temporary
        // Where no file stood before, there is no old content, owner or mode to compare.
        if (c.fileMode == kNoFile)
            continue;
        struct stat st { };
        ASSERT_EQ(stat(output.c_str(), &st), 0);
        // The old content must remain exactly when the run failed: a refusal may not have emptied
        // or half written the file.
        EXPECT_EQ(fixtures::readFile(output) == "old", c.status != 0);
        // Root's file of mode 0666 shows the difference: replaced by nobody it belongs to 65534
        // afterwards, while the mode stays 0666. In all other cases the owner is the one set
        // before the run.
        EXPECT_EQ(st.st_uid, c.ownerAfter == kKept ? c.fileOwner : c.ownerAfter);
        EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(c.fileMode));
    }
}

// Unlike nobody in the test before, root may give files away, so here the new file has to take
// over owner, group and mode.
TEST(OutputPlaces, AFileReplacedByRootKeepsItsOwner)
{
    if (geteuid() != 0)
        ZB_SKIP_OR_FAIL_UNDER_CI("giving a file to another user takes root");
    fixtures::TempDir dir;
    fixtures::writeFile(dir / "in.pbm", fixtures::pbmRaw(fixtures::drawing(32, 32)));
    fixtures::writeFile(dir / "out.cal", "old");
    // Owner and group differ from those a file newly made by root would normally have, so the
    // checks below cannot pass by chance.
    ASSERT_EQ(chown((dir / "out.cal").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod((dir / "out.cal").c_str(), 0640), 0);
    const RunResult run = zbhost({ "save", dir / "in.pbm", dir / "out.cal" });
    EXPECT_EQ(run.status, 0) << run.err;
    struct stat st { };
    ASSERT_EQ(stat((dir / "out.cal").c_str(), &st), 0);
    EXPECT_NE(fixtures::readFile(dir / "out.cal"), "old");
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Group 4 data is decoded as it is read, never gathered: check opens no file for writing, and
// extract and save open only their output's temporary, even for data of several MiB (past the
// 4 MiB a decoder that gathered its bytes kept in memory before it spilled them to $TMPDIR).
// strace lists every file the process opens.
TEST(OutputPlaces, DecodingGroupFourDataWritesNoFileButTheOutput)
{
    // Defines `strace`, the program that is run below.
    ZB_REQUIRE_ON_PATH(strace, "strace");
    fixtures::TempDir dir;
    // 4000 by 8000 pixels pack into 4,000,000 bytes, less than the 5 MiB asked for below. Noise
    // has hardly any runs for Group 4 to shorten, so coding it makes it larger.
    Bitmap noise(4000, 8000);
    std::uint32_t r = 99;
    // A linear congruential generator with a fixed start, so every run gets the same image; the
    // product wraps at 32 bits. The shift takes bits from the upper half, since the lowest bits of
    // such a generator repeat after short cycles.
    for (auto& byte : noise.bits)
        byte = static_cast<std::uint8_t>((r = r * 1103515245 + 12345) >> 16);
    const std::string tiff = fixtures::tiffFile({ noise });
    // The same coded strip goes into both inputs, once in its TIFF and once behind a CALS header,
    // so save and extract decode the same data.
    const std::string g4 = fixtures::tiffStrip(tiff);
    ASSERT_GT(g4.size(), std::size_t { 5 } << 20) << "not the large data the case is for";
    fixtures::writeFile(dir / "in.tif", tiff);
    fixtures::writeFile(
        dir / "in.cal", fixtures::calsFile(fixtures::CalsRecords(noise.width, noise.height), g4));
    struct Case {
        std::vector<std::string> args;
        std::string output; // the only file opened for writing, by its temporary; "" for none
    } cases[] = {
        { { "check", dir / "in.cal" }, "" },
        { { "extract", dir / "in.cal", dir / "out.pbm" }, "out.pbm" },
        { { "extract", dir / "in.cal", dir / "out.tif" }, "out.tif" },
        { { "save", dir / "in.tif", dir / "out.cal" }, "out.cal" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.output);
        // The log lies in the same folder but is opened by strace itself, not by the traced
        // process, so it does not appear among the opens counted.
        const std::string log = dir / "trace";
        // -f follows threads and child processes too, and -y prints the path behind each
        // descriptor, which the patterns below rely on. memfd_create is traced because data could
        // also be gathered in a file that has no path.
        std::vector<std::string> args { "-f", "-qq", "-y", "-o", log, "-e",
            "trace=open,openat,openat2,creat,memfd_create" };
#if defined(__SANITIZE_ADDRESS__)
        // LeakSanitizer cannot work in a traced process.
        const char* options = std::getenv("ASAN_OPTIONS");
        // -E sets the variable for the traced program. The options already set are kept, with
        // detect_leaks=0 after them so that it has the last word.
        args.insert(args.end(),
            { "-E",
                "ASAN_OPTIONS=" + std::string(options != nullptr ? options : "")
                    + ":detect_leaks=0" });
#endif
        // strace takes the first word that is not an option as the program to run, so all of its
        // own options must be in place before this.
        args.push_back(ZBHOST_PATH);
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult run = runProgram(strace, args);
        // strace ends with the status of the program it traced, so 0 here means that zbhost
        // succeeded as well.
        ASSERT_EQ(run.status, 0) << run.err;
        // The output's temporary, made within its folder's descriptor: unnamed where the file
        // system allows it, else named after it.
        const std::string temporary = dir.path() + ">, \".zbhost-" + c.output + "-";
        const std::string unnamed = dir.path() + ">, \".\", ";
        std::istringstream lines(fixtures::readFile(log));
        int writes = 0;
        for (std::string line; std::getline(lines, line);) {
            // Passes over files opened only for reading, such as libraries and the input. creat
            // and memfd_create are matched by name, since their calls show none of these open
            // flags.
            if (!contains(line, "O_WRONLY") && !contains(line, "O_RDWR")
                && !contains(line, "O_CREAT") && !contains(line, "O_TMPFILE")
                && !contains(line, "creat(") && !contains(line, "memfd_create("))
                continue;
            ++writes;
            // For check, `output` is empty and any line that gets here fails. Otherwise the line
            // must show the temporary by name or as an O_TMPFILE open of the output's folder.
            EXPECT_TRUE(!c.output.empty()
                && (contains(line, temporary)
                    || (contains(line, unnamed) && contains(line, "O_TMPFILE"))))
                << line;
        }
        // The count also catches what the match above lets through: a second temporary for the
        // same output, or none at all.
        EXPECT_EQ(writes, c.output.empty() ? 0 : 1);
    }
}
