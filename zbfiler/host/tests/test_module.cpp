// Small module files that the loader must tell apart from a usable writer module; which one
// is built is chosen by a definition:
//   TEST_NO_EXPORTS      exports neither entry point
//   TEST_NO_ANALYZER     exports moduleIdentify only
//   TEST_ROLE="..."      answers moduleIdentify(1) with this role
//   TEST_NULL_ANALYZER   newZbFileAnalyzer gives null
// Without any, a usable module of format "TEST1" (extension "tst", no compression list, no
// version record).

#include <zbfiler/hostapi/ZbFileAnalyzer.h>

#define TEST_EXPORT extern "C" __attribute__((visibility("default")))

#ifndef TEST_ROLE
#define TEST_ROLE "ZB Image File Writer"
#endif

namespace {

void (*whenDestroyed)() = nullptr;

class TestAnalyzer final : public ZbFileAnalyzer {
public:
    ~TestAnalyzer() override
    {
        if (whenDestroyed != nullptr)
            whenDestroyed();
    }
    int identify(std::uint32_t, const char* name) override
    {
        return name != nullptr && name[0] == 'T' && name[1] == 'E' && name[2] == 'S'
                && name[3] == 'T' && name[4] == '1' && name[5] == '\0'
            ? 1
            : 0;
    }
    const char* formatId() override { return "TEST1"; }
    const char* const* fileExtensions() override
    {
        static const char* const extensions[] = { "tst", nullptr };
        return extensions;
    }
};

} // namespace

#ifndef TEST_NO_EXPORTS
TEST_EXPORT const char* moduleIdentify(int which)
{
    return which == 0 ? "ZB Image File Service" : which == 1 ? TEST_ROLE : nullptr;
}

#ifndef TEST_NO_ANALYZER
TEST_EXPORT ZbFileAnalyzer* newZbFileAnalyzer()
{
#ifdef TEST_NULL_ANALYZER
    return nullptr;
#else
    return new TestAnalyzer();
#endif
}
#endif

/// Lets a test see the analyzer's destruction, while the library is (or is not) still loaded.
TEST_EXPORT void testWhenAnalyzerDestroyed(void (*callback)()) { whenDestroyed = callback; }
#else
TEST_EXPORT int somethingElse() { return 0; }
#endif
