#pragma once
/// The host's output stream. The host makes and owns it; a writer borrows it.
///
/// The slot order of the virtual operations is part of the binary contract with modules:
/// modules call `open` (7th), `write` (10th), `seek` (11th) and `close` (13th) only.
/// Do not reorder, insert or remove operations.

class ZbStream {
public:
    /// 1
    virtual ~ZbStream() = default;
    /// 2: nonzero while the stream is open.
    virtual int isOpen() { return 0; }
    /// 3
    virtual int canRead() { return 0; }
    /// 4
    virtual int canWrite() { return 1; }
    /// 5
    virtual int canSeek() { return 1; }
    /// 6: the length in bytes, or -1 if unknown.
    virtual int length() { return -1; }
    /// 7: opens the stream; mode 1 is for writing. Nonzero means open.
    virtual int open(int mode) = 0;
    /// 8: reads up to `length` bytes; the number read, or -1.
    virtual int read(void* /*data*/, int /*length*/) { return -1; }
    /// 9: pushes buffered bytes out; 1 on success.
    virtual int flush() { return 1; }
    /// 10: writes `length` bytes at the current position; the number written.
    virtual int write(const void* data, int length) = 0;
    /// 11: moves the position; origin 0 is the start, 1 the current position, 2 the end.
    /// Returns the new position counted from the start, negative on failure.
    virtual int seek(int offset, int origin) = 0;
    /// 12: the current position, or -1.
    virtual int tell() { return -1; }
    /// 13: ends the stream; nothing is called on it afterwards.
    virtual void close() = 0;
};
