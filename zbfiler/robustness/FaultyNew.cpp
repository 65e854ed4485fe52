// Replaces every form of the global operator new and delete for the whole test program,
// the dlopen'ed module included. Blocks come from malloc, so valgrind and LeakSanitizer
// still see every one of them.

#include "FaultyNew.h"

#include <cstdlib>
#include <new>

namespace {

// The counters behind every operator below. They are plain fields without a lock, so only one
// thread may allocate while armed.
struct State {
    bool armed = false;
    faultynew::Mode mode = faultynew::Mode::FailOne;
    std::size_t failAt = 0;
    std::size_t allocations = 0;
    std::size_t failures = 0;
    // Signed, because a block made before arming and freed while armed takes it below zero.
    long outstanding = 0;
};

// All its initial values are constants, so it is ready before any static constructor of the
// program calls operator new.
State state;

// Numbers the request and decides its fate. With failAt 3, FailOne refuses only request 3, while
// FailFrom refuses 3, 4, 5 and so on.
bool refuseNext()
{
    if (!state.armed)
        return false;
    // Counted before it is judged, so a refused request uses up its number and a retry gets the
    // next one.
    const std::size_t n = ++state.allocations;
    const bool refuse = state.failAt != 0
        && (state.mode == faultynew::Mode::FailOne ? n == state.failAt : n >= state.failAt);
    if (refuse)
        ++state.failures;
    return refuse;
}

// Gives null both for a refused request and when malloc itself has no memory; only the first adds
// to `failures`.
void* allocate(std::size_t size, std::size_t alignment) noexcept
{
    if (refuseNext())
        return nullptr;
    // malloc(0) may return null, which would look like a failure, but operator new must give a
    // real pointer for size 0.
    if (size == 0)
        size = 1;
    void* p = nullptr;
    // kDefault comes this way too. The other branch rounds the size up to a multiple of the
    // alignment, as aligned_alloc requires: 100 bytes at 64 become 163 / 64 * 64 = 128.
    if (alignment <= __STDCPP_DEFAULT_NEW_ALIGNMENT__)
        p = std::malloc(size);
    else
        p = std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    if (p != nullptr && state.armed)
        ++state.outstanding;
    return p;
}

void* allocateOrThrow(std::size_t size, std::size_t alignment)
{
    if (void* p = allocate(size, alignment))
        return p;
    throw std::bad_alloc();
}

// One function serves all the delete forms, since free takes blocks from malloc and aligned_alloc
// alike.
void release(void* p) noexcept
{
    if (p == nullptr)
        return;
    // Blocks are not told apart, so the balance means something only if what is made while armed
    // is also freed before disarm().
    if (state.armed)
        --state.outstanding;
    std::free(p);
}

constexpr std::size_t kDefault = 0;

std::size_t align(std::align_val_t a) { return static_cast<std::size_t>(a); }

} // namespace

namespace faultynew {

// Replaces the whole state, so the counts of an earlier run must be read before this call.
void arm(std::size_t n, Mode mode) { state = State { true, mode, n, 0, 0, 0 }; }
void disarm() { state.armed = false; }
std::size_t allocations() { return state.allocations; }
std::size_t failures() { return state.failures; }
long outstanding() { return state.outstanding; }

} // namespace faultynew

void* operator new(std::size_t n) { return allocateOrThrow(n, kDefault); }
void* operator new[](std::size_t n) { return allocateOrThrow(n, kDefault); }
// The nothrow forms call allocate directly: an exception leaving a noexcept function would end the
// program.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, kDefault); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept
{
    return allocate(n, kDefault);
}
void* operator new(std::size_t n, std::align_val_t a) { return allocateOrThrow(n, align(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocateOrThrow(n, align(a)); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return allocate(n, align(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return allocate(n, align(a));
}

void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
