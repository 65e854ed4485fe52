// save --in-place: what goes with it, what it keeps of the file it replaces, what it leaves
// alone.

#include "RunZbhost.h"
#include <zbfiler/testing/Bitmap.h>
#include <zbfiler/testing/CalsBuilder.h>
#include <zbfiler/testing/Files.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

// Reads one header record through fixtures::splitCals, so a test can check the notes alone and
// leave the rest of the file out of the comparison.
std::string notesOf(const std::string& cals) { return fixtures::splitCals(cals).value("notes"); }

// A CALS file as zbhost writes it, of a small drawing, with `notes`.
std::string calsWithNotes(const fixtures::TempDir& dir, const std::string& notes)
{
    // The names are fixed: drawing.pbm and made.cal stay in `dir` beside whatever the test adds.
    // The folder test keeps its inputs under tree/ so that its batch does not meet these two.
    const std::string pbm = dir.write("drawing.pbm", fixtures::pbmRaw(fixtures::drawing(300, 200)));
    const RunResult run = zbhost({ "save", "--field", "notes=" + notes, pbm, dir / "made.cal" });
    // EXPECT and not ASSERT, since gtest's fatal checks return without a value and this function
    // returns a string. After a failed save it still goes on to read made.cal.
    EXPECT_EQ(run.status, 0) << run.err;
    return fixtures::readFile(dir / "made.cal");
}

// Modification time to the nanosecond, so a rewrite within the same second can still show. A path
// that stat cannot read gives zero for both parts, from the zeroed struct.
struct timespec modified(const std::string& path)
{
    struct stat st { };
    ::stat(path.c_str(), &st);
    return st.st_mtim;
}

} // namespace

// Misuse: each row's command fails with exit status 2 before any file is written, naming the
// option and the rule broken.
struct Misuse {
    // Becomes the last part of the gtest name, so it must be unique in the list and made of
    // letters, digits and underscores.
    const char* name;
    std::vector<std::string> args; // "@" begins a name in the test's folder
    // Looked for as a part of stderr, so the row need not repeat what is printed around it.
    std::string said;
};

class InPlaceMisuse : public ::testing::TestWithParam<Misuse> { };

// Each row runs with a folder of its own, holding a good in.cal. The command must fail, give its
// reason, leave in.cal as it was and make no out.cal.
TEST_P(InPlaceMisuse, IsRefusedWithExitStatusTwo)
{
    fixtures::TempDir dir;
    const std::string cals = calsWithNotes(dir, "kept");
    dir.write("in.cal", cals);
    // Taken after in.cal is written and before the command runs. A rewrite with the same bytes
    // would pass the content check below, and only the time could show it.
    const auto before = modified(dir / "in.cal");
    std::vector<std::string> args;
    // "@in.cal" becomes in.cal in the test's folder and "@" alone the folder itself, while options
    // and "-" go through as they stand. The table is built before any folder exists, hence the
    // mark.
    for (const auto& a : GetParam().args)
        args.push_back(a.starts_with('@') ? dir / a.substr(1) : a);
    const RunResult run = zbhost(args);
    // 2 is the status of a misused command line; a file that fails while the command runs gives 1,
    // as the tests below expect.
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_TRUE(contains(run.err, GetParam().said)) << run.err;
    EXPECT_EQ(fixtures::readFile(dir / "in.cal"), cals);
    const auto after = modified(dir / "in.cal");
    EXPECT_TRUE(after.tv_sec == before.tv_sec && after.tv_nsec == before.tv_nsec);
    EXPECT_FALSE(fixtures::exists(dir / "out.cal"));
}

// The lambda at the end names each case after its row, as in
// Cases/InPlaceMisuse.IsRefusedWithExitStatusTwo/WithUpdate. In WithAnOutput in.cal exists and
// out.cal does not, which is why the message speaks of a missing file.
INSTANTIATE_TEST_SUITE_P(Cases, InPlaceMisuse,
    ::testing::Values(Misuse { "WithOutputFolder", { "save", "--in-place", "-o", "@", "@in.cal" },
                          "--output-dir cannot go with --in-place" },
        Misuse { "WithAnOutput", { "save", "--in-place", "@in.cal", "@out.cal" },
            "does not exist: --in-place rewrites the files given, and takes no OUTPUT" },
        Misuse { "WithUpdate", { "save", "--in-place", "--update", "@in.cal" },
            "--update cannot go with --in-place" },
        Misuse { "WithParents", { "save", "--in-place", "--parents", "@in.cal" },
            "--parents cannot go with --in-place" },
        Misuse { "WithTheStandardInput", { "save", "--in-place", "-" },
            "- (the standard input) has no place to rewrite" },
        Misuse { "WithFormat", { "save", "--in-place", "--format", "CALS1", "@in.cal" },
            "--format cannot go with --in-place" },
        Misuse { "WithExt", { "save", "--in-place", "--ext", "cal", "@in.cal" },
            "--ext cannot go with --in-place" },
        Misuse { "WithAllPages", { "save", "--in-place", "--all-pages", "@in.cal" },
            "--all-pages cannot go with --in-place" },
        Misuse { "WithPage", { "save", "--in-place", "--page", "1", "@in.cal" },
            "--page cannot go with --in-place" },
        Misuse { "WithThreshold", { "save", "--in-place", "--threshold", "50", "@in.cal" },
            "--threshold cannot go with --in-place" },
        Misuse { "WithStretch", { "save", "--in-place", "--stretch", "@in.cal" },
            "--stretch cannot go with --in-place" },
        Misuse { "WithNothing", { "save", "--in-place" }, "no files to rewrite in place" },
        Misuse { "BreakLinksAlone", { "save", "--break-links", "@in.cal", "@out.cal" },
            "--break-links works with --in-place only" },
        // Without --in-place the batch-only options still need -o.
        Misuse { "ReportWithoutABatch", { "save", "--report", "@r.jsonl", "@in.cal", "@out.cal" },
            "--report works on a batch (-o DIR) only" },
        Misuse { "ListWithoutABatch", { "save", "--files-from", "@list", "@in.cal", "@out.cal" },
            "--files-from works on a batch (-o DIR) only" }),
    [](const auto& info) { return std::string(info.param.name); });

// Two batches over one tree. The first has one file to mend, one already as zbhost would write it
// and one of another kind; the second adds a field and inputs that fail.
TEST(InPlace, RewritesCalsFilesWhereTheyStandAndLeavesAnIdenticalOneUntouched)
{
    fixtures::TempDir dir;
    const std::string ours = calsWithNotes(dir, "rev B");
    // A keyword in upper case, as other tools write them: the rewrite mends it.
    const std::string upper = fixtures::withRecord(ours, 0, "SRCDOCID: NONE");
    dir.folder("tree");
    dir.folder("tree/sub");
    // same.cal already holds what a rewrite gives, so it is the "unchanged" one. upper.cal differs
    // in its first record only, so its rewrite must come out equal to `ours`.
    dir.write("tree/same.cal", ours);
    dir.write("tree/sub/upper.cal", upper);
    dir.write("tree/sub/drawing.pbm", "P1 1 1 1\n"); // passed over in a folder
    // Guards the premise: were the two equal, upper.cal would count as unchanged and nothing would
    // be saved.
    ASSERT_NE(upper, ours);
    const auto before = modified(dir / "tree/same.cal");
    ::chmod((dir / "tree/sub/upper.cal").c_str(), 0640);

    // The report goes beside tree and not into it, so it is neither an input of the batch nor an
    // extra name in the listing below.
    const RunResult run
        = zbhost({ "save", "--in-place", "-j", "2", "--report", dir / "r.jsonl", dir / "tree" });
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(
        contains(run.out, "saved 1 of 2 files in place, 1 unchanged; 1 other file passed over"))
        << run.out;
    // Equality with `ours` also shows that the notes, "rev B", outlive a rewrite that is given no
    // --field.
    EXPECT_EQ(fixtures::readFile(dir / "tree/sub/upper.cal"), ours);
    EXPECT_EQ(fixtures::readFile(dir / "tree/same.cal"), ours);
    const auto after = modified(dir / "tree/same.cal");
    EXPECT_TRUE(after.tv_sec == before.tv_sec && after.tv_nsec == before.tv_nsec)
        << "an identical result touched the file";
    struct stat st { };
    ::stat((dir / "tree/sub/upper.cal").c_str(), &st);
    // The mask drops the file type and keeps the permission, set-id and sticky bits. 0640 was set
    // before the batch, so the rewritten file must have taken it over.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    const std::string report = fixtures::readFile(dir / "r.jsonl");
    // The summary calls this file unchanged, the report "skipped"; its output is the very path
    // that was given.
    EXPECT_TRUE(
        contains(report, "\"output\":\"" + dir / "tree/same.cal" + "\",\"status\":\"skipped\""))
        << report;
    EXPECT_TRUE(contains(report, "\"status\":\"saved\"")) << report;
    // Directory order is unspecified, so the names are sorted before they are compared. The list
    // must match exactly: a temporary left at any depth would be a fifth name.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir / "tree"))
        left.push_back(entry.path().lexically_relative(dir / "tree").string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(
        left, (std::vector<std::string> { "same.cal", "sub", "sub/drawing.pbm", "sub/upper.cal" }))
        << "no temporary is left";

    // A field given changes what an identical file would be; a file named that is not CALS
    // fails, one of a list is passed over as check passes it over, and one no longer there
    // when the batch reaches it fails.
    dir.write("other.pbm", "P1 1 1 1\n");
    // Each name ends in a NUL, as -0 expects. The NUL is added as a char, because a string literal
    // would end at it and add nothing.
    dir.write("list", dir / "other.pbm" + '\0' + dir / "gone.cal" + '\0');
    // Four inputs: same.cal and drawing.pbm are named, other.pbm and gone.cal come from the list.
    // other.pbm is passed over and left out of the total, hence "1 of 3".
    const RunResult fielded = zbhost({ "save", "--in-place", "--field", "notes=rev C",
        "--files-from", dir / "list", "-0", dir / "tree/same.cal", dir / "tree/sub/drawing.pbm" });
    // One failed file makes the status 1, yet same.cal is saved all the same: a failure does not
    // undo or prevent the other files' work.
    EXPECT_EQ(fielded.status, 1) << fielded.err;
    EXPECT_EQ(notesOf(fixtures::readFile(dir / "tree/same.cal")), "rev C");
    EXPECT_EQ(fixtures::readFile(dir / "tree/sub/drawing.pbm"), "P1 1 1 1\n");
    EXPECT_TRUE(contains(
        fielded.err, "drawing.pbm: is not a CALS file, and --in-place rewrites CALS files only"))
        << fielded.err;
    EXPECT_TRUE(contains(fielded.err, "gone.cal: cannot read")) << fielded.err;
    EXPECT_TRUE(contains(fielded.out, "saved 1 of 3 files in place; 1 other file passed over"))
        << fielded.out;
}

// Gives a file a mode, a user attribute and, where possible, an ACL, rewrites it and looks for all
// of them; then gives it a second name and tries again with and without --break-links.
TEST(InPlace, KeepsExtendedAttributesAndAclsAndRefusesAHardLinkedFileUnlessTold)
{
    fixtures::TempDir dir;
    const std::string old = calsWithNotes(dir, "old");
    const std::string file = dir.write("a.cal", old);
    ::chmod(file.c_str(), 0604);
    const std::string tag = "drawing register 7";
    // Not every file system stores user attributes, so a refusal here skips the whole test instead
    // of failing it.
    if (::setxattr(file.c_str(), "user.register", tag.data(), tag.size(), 0) != 0)
        GTEST_SKIP() << "the test folder's file system takes no user extended attributes";
    // An access ACL that gives user nobody (65534) read: user::rw-, user:65534:r--, group::r--,
    // mask::r--, other::r--, in the kernel's form of system.posix_acl_access.
    struct Entry {
        // 2 + 2 + 4 bytes with no padding, so the array can be copied as it lies in memory. With
        // the 4-byte header, five entries make a value of 44 bytes.
        std::uint16_t tag, perm;
        std::uint32_t id;
    };
    // 0xFFFFFFFF stands where an entry names no particular user or group. The mask entry is
    // required once a named user is present.
    const Entry entries[] = { { 0x01, 6, 0xFFFFFFFF }, { 0x02, 4, 65534 }, { 0x04, 4, 0xFFFFFFFF },
        { 0x10, 4, 0xFFFFFFFF }, { 0x20, 4, 0xFFFFFFFF } };
    std::string acl(4, '\0');
    acl[0] = 2; // version 2, little-endian
    acl.append(reinterpret_cast<const char*>(entries), sizeof entries);
    // A file system without ACLs does not end the test; only the ACL comparison further down is
    // left out.
    const bool hasAcl
        = ::setxattr(file.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;

    struct stat st { };
    ::stat(file.c_str(), &st);
    // Read back, not written as a constant, because setting the ACL changes it: 0604 becomes 0644
    // with the ACL and stays 0604 without.
    const auto mode = st.st_mode & 07777; // the ACL's mask is the group's bits

    const RunResult run = zbhost({ "save", "--in-place", "--field", "notes=new", file });
    EXPECT_EQ(run.status, 0) << run.err;
    // The new notes prove that the file was really rewritten; otherwise the checks of mode and
    // attributes would pass for a file nobody touched.
    EXPECT_EQ(notesOf(fixtures::readFile(file)), "new");
    ::stat(file.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, mode);
    char value[256] = {};
    const ssize_t got = ::getxattr(file.c_str(), "user.register", value, sizeof value);
    // getxattr gives -1 when the attribute is gone. Raised to 0 it makes an empty string, which
    // fails the comparison plainly, where -1 as a size would be enormous.
    EXPECT_EQ(std::string(value, static_cast<std::size_t>(std::max<ssize_t>(got, 0))), tag);
    if (hasAcl) {
        // 64 bytes more than were set, 108 in all, so that an ACL which grew is read and shown as
        // different instead of failing for want of room.
        std::string kept(acl.size() + 64, '\0');
        const ssize_t n
            = ::getxattr(file.c_str(), "system.posix_acl_access", kept.data(), kept.size());
        kept.resize(static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        EXPECT_EQ(kept, acl);
    }

    // A file of two names: a replacement would part them, so it is refused unless told.
    const std::string other = dir / "b.cal";
    // Fatal if it fails: with a single name there would be nothing to refuse.
    ASSERT_EQ(::link(file.c_str(), other.c_str()), 0);
    const std::string linked = fixtures::readFile(file);
    const RunResult refused = zbhost({ "save", "--in-place", "--field", "notes=newer", file });
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_TRUE(contains(refused.err,
        "it has another name (a hard link), which a replacement would part from it; "
        "--break-links replaces it all the same"))
        << refused.err;
    // Both names share one inode, so this also shows that the refusal came before any byte was
    // written.
    EXPECT_EQ(fixtures::readFile(file), linked);
    const RunResult broken
        = zbhost({ "save", "--in-place", "--break-links", "--field", "notes=newer", file });
    EXPECT_EQ(broken.status, 0) << broken.err;
    EXPECT_EQ(notesOf(fixtures::readFile(file)), "newer");
    // The other name keeps the earlier bytes, which shows that a new file took the place of the
    // old one. Writing into the shared inode would have changed both.
    EXPECT_EQ(fixtures::readFile(other), linked);
}
