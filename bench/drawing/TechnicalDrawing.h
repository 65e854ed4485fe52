#pragma once
/// Lays out a mechanical engineering drawing on one sheet: a border with zone marks, a title
/// block, a parts list, a block of notes, and a grid of part views (plates, flanges, shafts in
/// section, brackets, thread details) with centre lines, hidden lines and dimensions.
/// The same sheet, density and seed always give the same drawing.

#include "Primitives.h"

#include <cstdint>
#include <vector>

std::vector<Primitive> composeTechnicalDrawing(
    double widthMm, double heightMm, double pixelsPerMm, std::uint64_t seed);
