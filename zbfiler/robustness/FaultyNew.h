#pragma once
/// Control of the test program's replacement of the global operator new (FaultyNew.cpp): while
/// armed, it counts every allocation, fails the chosen ones (null from the nothrow forms,
/// std::bad_alloc from the others) and keeps the balance of blocks made and freed.
/// The module is loaded with dlopen, so its operator new resolves to this program's too.
/// Single-threaded use only.

#include <cstddef>

namespace faultynew {

enum class Mode {
    FailOne, ///< only allocation number `n` fails
    FailFrom, ///< allocation number `n` and every later one fail
};

/// Starts counting from zero; allocation number `n` (1-based) is the first to fail.
/// n = 0 fails nothing.
void arm(std::size_t n, Mode mode);
/// Stops counting and failing; the counts stay readable.
void disarm();

/// Allocations asked for while armed, failed ones included.
std::size_t allocations();
/// Allocations refused while armed.
std::size_t failures();
/// Blocks allocated while armed minus blocks freed while armed.
long outstanding();

} // namespace faultynew
