// The binary contract with a host that we do not compile: the vtable slot of every virtual
// operation of the three interfaces, and what the module answers in the slots it leaves to the
// interfaces' own bodies.
//
// In the Itanium C++ ABI a virtual destructor takes two vtable slots (complete-object and
// deleting destructor), 0 and 1. Counting the destructor as operation 1, operation n (n >= 2)
// therefore sits in slot n: ZbStream's open (7th) in slot 7, write (10th) in 10, seek (11th) in
// 11 and close (13th) in 13. A pointer to a virtual member function holds the slot's byte offset
// in the vtable plus 1 in its pointer word; on ARM, whose code addresses may be odd, the pointer
// word holds the plain offset and the low bit of the adjustment word marks it virtual.

#include "WriterHarness.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace {

template <class Member> std::ptrdiff_t vtableSlot(Member member)
{
    struct {
        std::uintptr_t ptr;
        std::ptrdiff_t adj;
    } words;
    static_assert(sizeof(Member) == sizeof words);
    std::memcpy(&words, &member, sizeof words);
#if defined(__arm__) || defined(__aarch64__)
    if ((words.adj & 1) == 0)
        return -1; // not virtual
    return static_cast<std::ptrdiff_t>(words.ptr / sizeof(void*));
#else
    if ((words.ptr & 1) == 0)
        return -1; // not virtual
    return static_cast<std::ptrdiff_t>((words.ptr - 1) / sizeof(void*));
#endif
}

struct Slot {
    const char* name;
    std::ptrdiff_t actual;
    std::ptrdiff_t operation;
};

void expectSlots(std::initializer_list<Slot> slots)
{
    for (const Slot& s : slots)
        EXPECT_EQ(s.actual, s.operation) << s.name;
}

TEST(Abi, StreamSlots)
{
    expectSlots({
        { "isOpen", vtableSlot(&ZbStream::isOpen), 2 },
        { "canRead", vtableSlot(&ZbStream::canRead), 3 },
        { "canWrite", vtableSlot(&ZbStream::canWrite), 4 },
        { "canSeek", vtableSlot(&ZbStream::canSeek), 5 },
        { "length", vtableSlot(&ZbStream::length), 6 },
        { "open", vtableSlot(&ZbStream::open), 7 },
        { "read", vtableSlot(&ZbStream::read), 8 },
        { "flush", vtableSlot(&ZbStream::flush), 9 },
        { "write", vtableSlot(&ZbStream::write), 10 },
        { "seek", vtableSlot(&ZbStream::seek), 11 },
        { "tell", vtableSlot(&ZbStream::tell), 12 },
        { "close", vtableSlot(&ZbStream::close), 13 },
    });
}

TEST(Abi, WriterSlots)
{
    expectSlots({
        { "open", vtableSlot(&ZbFileWriter::open), 2 },
        { "close", vtableSlot(&ZbFileWriter::close), 3 },
        { "isReady", vtableSlot(&ZbFileWriter::isReady), 4 },
        { "flush", vtableSlot(&ZbFileWriter::flush), 5 },
        { "pageCount", vtableSlot(&ZbFileWriter::pageCount), 6 },
        { "lastError", vtableSlot(&ZbFileWriter::lastError), 7 },
        { "selectPage", vtableSlot(&ZbFileWriter::selectPage), 8 },
        { "setOption", vtableSlot(&ZbFileWriter::setOption), 9 },
        { "getOption", vtableSlot(&ZbFileWriter::getOption), 10 },
        { "getTag", vtableSlot(&ZbFileWriter::getTag), 11 },
        { "writeRows", vtableSlot(&ZbFileWriter::writeRows), 12 },
        { "write", vtableSlot(&ZbFileWriter::write), 13 },
        { "setTag", vtableSlot(&ZbFileWriter::setTag), 14 },
        { "supportsTag", vtableSlot(&ZbFileWriter::supportsTag), 15 },
        { "maximumSize", vtableSlot(&ZbFileWriter::maximumSize), 16 },
    });
}

TEST(Abi, AnalyzerSlots)
{
    expectSlots({
        { "identify", vtableSlot(&ZbFileAnalyzer::identify), 2 },
        { "formatInfo", vtableSlot(&ZbFileAnalyzer::formatInfo), 3 },
        { "createWriter", vtableSlot(&ZbFileAnalyzer::createWriter), 4 },
        { "formatId", vtableSlot(&ZbFileAnalyzer::formatId), 5 },
        { "formatFlags", vtableSlot(&ZbFileAnalyzer::formatFlags), 6 },
        { "formatDescription", vtableSlot(&ZbFileAnalyzer::formatDescription), 7 },
        { "fileExtensions", vtableSlot(&ZbFileAnalyzer::fileExtensions), 8 },
        { "copyrightNotice", vtableSlot(&ZbFileAnalyzer::copyrightNotice), 9 },
        { "queryTag", vtableSlot(&ZbFileAnalyzer::queryTag), 10 },
        { "supportsDepth", vtableSlot(&ZbFileAnalyzer::supportsDepth), 11 },
        { "supportsSize", vtableSlot(&ZbFileAnalyzer::supportsSize), 12 },
        { "supportsCompression", vtableSlot(&ZbFileAnalyzer::supportsCompression), 13 },
        { "supportsOrientation", vtableSlot(&ZbFileAnalyzer::supportsOrientation), 14 },
    });
}

// No data of their own: the vtable pointer is all. The word pair comes back in registers.
static_assert(sizeof(ZbStream) == sizeof(void*));
static_assert(sizeof(ZbFileWriter) == sizeof(void*));
static_assert(sizeof(ZbFileAnalyzer) == sizeof(void*));
static_assert(sizeof(ZbWordPair) == 8 && std::is_trivially_copyable_v<ZbWordPair>);
static_assert(std::is_same_v<Tag, std::uint32_t>);

TEST(Abi, WriterDefaultBodies)
{
    WriterHarness h;
    ZbFileWriter& w = *h.writer;
    EXPECT_EQ(w.isReady(), 1);
    w.flush();
    EXPECT_EQ(w.pageCount(), 0);
    EXPECT_EQ(w.lastError(), 0);
    EXPECT_EQ(w.selectPage(1), 0);
    EXPECT_EQ(w.setOption(1, 2), 0);
    EXPECT_EQ(w.getOption(1, 2), 0);
    EXPECT_EQ(w.writeRows(0, 10), 0);
    EXPECT_EQ(w.supportsTag(tag::ImageWidth), 0);
    const ZbWordPair size = w.maximumSize();
    EXPECT_EQ(size.first, 0u);
    EXPECT_EQ(size.second, 0u);
    EXPECT_TRUE(h.stream.calls.empty());
}

TEST(Abi, AnalyzerDefaultBodies)
{
    auto a = loadedModule().analyzer();
    EXPECT_EQ(a->formatInfo(0), 0);
    EXPECT_EQ(a->formatInfo(1), 0);
    EXPECT_EQ(a->formatFlags(), 0);
    EXPECT_EQ(a->supportsDepth(1, 1), 0);
    EXPECT_EQ(a->supportsSize(1728, 2200), 0);
    EXPECT_EQ(a->supportsCompression(4), 0);
    EXPECT_EQ(a->supportsOrientation(0), 0);
}

} // namespace
