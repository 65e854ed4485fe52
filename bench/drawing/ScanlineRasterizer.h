#pragma once
/// Rasterizes primitives one row at a time, top to bottom. Only the primitives that cross the
/// current row are visited; memory is the primitive list and one row.

#include "Primitives.h"
#include "RowBuffer.h"

#include <cstddef>
#include <vector>

class ScanlineRasterizer {
public:
    ScanlineRasterizer(std::vector<Primitive> primitives, int width, int height);

    int width() const { return row_.width(); }
    int height() const { return height_; }

    /// The next row, or null after the last one.
    const RowBuffer* next();

private:
    struct Extent {
        int first;
        int last;
        std::size_t index;
    };

    std::vector<Primitive> primitives_;
    std::vector<Extent> byFirstRow_;
    std::vector<Extent> active_;
    std::size_t pending_ = 0;
    int y_ = 0;
    int height_;
    RowBuffer row_;
};
