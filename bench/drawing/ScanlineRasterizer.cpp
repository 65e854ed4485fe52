/*
 * Sorts the primitives by first row once, then sweeps down the page: next activates those whose
 * first row has come, drops those that have ended and lets the rest blacken the shared row. Each
 * call overwrites the row returned before, so a caller must use or copy it first.
 */
#include "ScanlineRasterizer.h"

#include <algorithm>
#include <cmath>

ScanlineRasterizer::ScanlineRasterizer(std::vector<Primitive> primitives, int width, int height)
    : primitives_(std::move(primitives))
    , height_(height)
    , row_(width)
{
    byFirstRow_.reserve(primitives_.size());
    for (std::size_t i = 0; i < primitives_.size(); ++i) {
        // Rows are sampled at their centres: row y covers y + 0.5.
        const auto [top, bottom] = std::visit(
            [](const auto& p) {
                return std::pair { p.top(), p.bottom() };
            },
            primitives_[i]);
        // A top of 2.3 gives row 2, whose centre 2.5 lies inside; a bottom of 5.4 gives row 4.
        // Shapes wholly off the page get first above last and are dropped.
        const double first = std::max(0.0, std::ceil(top - 0.5));
        const double last = std::min(static_cast<double>(height) - 1, std::floor(bottom - 0.5));
        if (first <= last)
            byFirstRow_.push_back({ static_cast<int>(first), static_cast<int>(last), i });
    }
    std::stable_sort(byFirstRow_.begin(), byFirstRow_.end(),
        [](const Extent& a, const Extent& b) { return a.first < b.first; });
}

const RowBuffer* ScanlineRasterizer::next()
{
    if (y_ >= height_)
        return nullptr;
    while (pending_ < byFirstRow_.size() && byFirstRow_[pending_].first <= y_)
        active_.push_back(byFirstRow_[pending_++]);
    std::erase_if(active_, [this](const Extent& e) { return e.last < y_; });

    row_.clear();
    const double centre = y_ + 0.5;
    for (const Extent& e : active_)
        std::visit([&](const auto& p) { p.rasterize(centre, row_); }, primitives_[e.index]);
    ++y_;
    return &row_;
}
