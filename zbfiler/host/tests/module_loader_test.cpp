/*
 * Loads writer modules from folders and checks what the host learns of each one, which files it
 * skips and why, and how lookups by format id and extension behave. The CALS module stands for a
 * real one, while the test modules each show one way to fail, apart from testformat.so, which
 * loads. The last test follows a module to its end, where the analyzer must go before the library
 * that holds its code.
 */
#include <zbfiler/host/FileError.h>
#include <zbfiler/host/ModuleLoader.h>
#include <zbfiler/testing/Bitmap.h>
#include <zbfiler/testing/CalsBuilder.h>
#include <zbfiler/testing/Files.h>
#include <zbfiler/testing/tiff/TiffFixtures.h>

#include <cerrno>
#include <dlfcn.h>
#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

const std::string kModuleDir = ZBFILER_MODULE_DIR;
const std::string kTestModules = ZBFILER_TEST_MODULES_DIR;

// Cuts the paths down to file names, since the temporary folder is no fixed part of the expected
// lists.
std::vector<std::string> fileNames(const std::vector<std::string>& paths)
{
    std::vector<std::string> names;
    for (const auto& p : paths)
        names.push_back(fs::path(p).filename().string());
    return names;
}

} // namespace

TEST(ModuleLoader, LoadsTheCalsModuleWithItsVersionRecord)
{
    const auto set = host::ModuleSet::load(kModuleDir);
    EXPECT_TRUE(set.skipped().empty());
    ASSERT_EQ(set.modules().size(), 1u);
    const host::Module& cals = *set.modules()[0];
    EXPECT_EQ(cals.path(), kModuleDir + "/zbcalswr80.so");
    EXPECT_EQ(cals.service(), "ZB Image File Service");
    EXPECT_EQ(cals.role(), "ZB Image File Writer");
    EXPECT_EQ(cals.formatId(), "CALS1");
    EXPECT_EQ(cals.extensions(), (std::vector<std::string> { "rst", "gp4", "mil", "cal", "cg4" }));
    EXPECT_EQ(cals.compressions(), std::vector<std::string> { "CCITT G4 2D" });
    EXPECT_EQ(cals.version(),
        (host::VersionRecord { { "FileDescription", "CALS I Writer DLL" },
            { "FileVersion", "8.0.0.4" }, { "InternalName", "zbcalswr" },
            { "OriginalFilename", "zbcalswr80" } }));
    // Compares addresses: a lookup must give the set's own module, not an equal one.
    EXPECT_EQ(set.byFormatId("CALS1"), &cals);
    EXPECT_EQ(set.byFormatId("cals1"), &cals); // a user's spelling; the module's own stays exact
    EXPECT_EQ(set.byFormatId("Cals1"), &cals);
    EXPECT_EQ(cals.analyzer().identify(0, "cals1"), 0);
    EXPECT_EQ(set.byFormatId("CALS"), nullptr);
    EXPECT_EQ(set.byExtension("CAL"), &cals);
    EXPECT_EQ(set.byExtension("tif"), nullptr);
}

TEST(ModuleLoader, TakesOnlyWriterModulesFromAFolder)
{
    fixtures::TempDir dir;
    for (const auto& entry : fs::directory_iterator(kTestModules))
        fs::copy_file(entry.path(), dir / entry.path().filename().string());
    fs::copy_file(kModuleDir + "/zbcalswr80.so", dir / "zbcalswr80.so");
    fixtures::writeFile(dir / "junk.so", "not a library");
    // This file and the hidden one must turn up in neither list, whereas junk.so has a module's
    // name and must be reported as skipped.
    fixtures::writeFile(dir / "readme.txt", "not a module name");
    fixtures::writeFile(dir / ".hidden.so", "a hidden file");

    const auto set = host::ModuleSet::load(dir.path());
    std::vector<std::string> loaded, skipped;
    for (const auto& m : set.modules())
        loaded.push_back(m->path());
    for (const auto& s : set.skipped())
        skipped.push_back(s.path);
    // Both lists are expected in name order, although a directory iterator promises no order.
    EXPECT_EQ(fileNames(loaded), (std::vector<std::string> { "testformat.so", "zbcalswr80.so" }));
    // Stops the test on a mismatch, because the lines below index the skipped files by position.
    ASSERT_EQ(fileNames(skipped),
        (std::vector<std::string> {
            "junk.so", "noanalyzer.so", "noexports.so", "nullanalyzer.so", "readerrole.so" }));
    // Only the start of the reason is checked, as the rest is left open.
    EXPECT_NE(set.skipped()[0].reason.find("cannot be loaded: "), std::string::npos);
    EXPECT_EQ(set.skipped()[1].reason, "does not export newZbFileAnalyzer");
    EXPECT_EQ(set.skipped()[2].reason, "does not export moduleIdentify");
    EXPECT_EQ(set.skipped()[3].reason, "made no format analyzer");
    EXPECT_EQ(set.skipped()[4].reason,
        "is not a ZB Image File Writer (it says \"ZB Image File Service\", \"ZB Image File "
        "Reader\")");

    const host::Module& test = *set.modules()[0];
    EXPECT_TRUE(test.version().empty());
    EXPECT_TRUE(test.compressions().empty());
    EXPECT_EQ(set.byFormatId("TEST1"), &test);
    EXPECT_EQ(set.byExtension("TST"), &test);
    EXPECT_EQ(set.byFormatId("CALS1"), set.modules()[1].get());
}

TEST(ModuleLoader, TellsAFolderItCannotRead)
{
    try {
        host::ModuleSet::load("/no/such/folder");
        // Without this line the test would pass when nothing is thrown.
        ADD_FAILURE() << "a folder that does not exist was read";
    } catch (const host::FileError& e) {
        EXPECT_STREQ(e.what(), "cannot read the module folder /no/such/folder");
        EXPECT_EQ(e.errorNumber(), ENOENT);
    }
}

namespace {
// Shared through globals because the module takes a plain function pointer, which cannot carry a
// context. The path must be set before the analyzer is destroyed.
std::string loadedPath;
bool stillLoadedAtAnalyzerEnd = false;
void onAnalyzerDestroyed()
{
    // With RTLD_NOLOAD, dlopen loads nothing and gives a handle only if the library is already in
    // the process. Such a handle counts as one more reference, so it is closed again.
    void* handle = dlopen(loadedPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
    stillLoadedAtAnalyzerEnd = handle != nullptr;
    if (handle != nullptr)
        dlclose(handle);
}
} // namespace

TEST(ModuleLoader, DestroysTheAnalyzerBeforeClosingTheLibrary)
{
    loadedPath = kTestModules + "/testformat.so";
    auto module = host::loadModule(loadedPath);
    ASSERT_TRUE(module);
    void* handle = dlopen(loadedPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    // Registers the callback inside the loaded library, which calls it when the analyzer is
    // destroyed.
    reinterpret_cast<void (*)(void (*)())>(dlsym(handle, "testWhenAnalyzerDestroyed"))(
        onAnalyzerDestroyed);
    // Gives back the test's own reference before the reset. Otherwise the library would stay
    // loaded and the last check would fail.
    dlclose(handle);
    module.reset();
    EXPECT_TRUE(stillLoadedAtAnalyzerEnd);
    EXPECT_EQ(dlopen(loadedPath.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr); // and closed after it
}
