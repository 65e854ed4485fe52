/*
 * Gathers the format objects of several libraries into one fixed list.
 */
#include "InputFormats.h"

#include <zbfiler/calsread/CalsInput.h>
#include <zbfiler/host/NetpbmReader.h>
#include <zbfiler/host/PngReader.h>
#include <zbfiler/host/TiffReader.h>
#include <zbfiler/pdf/PdfFormat.h>

namespace zbhost {

host::InputFormats inputFormats()
{
    // Static, so that the array and the pointers in it outlast the call.
    static constexpr const host::InputFormat* kFormats[] = { &host::kNetpbmFormat,
        &host::kPngFormat, &host::kTiffFormat, &calsread::kCalsFormat, &pdf::kLoadedPdfFormat };
    return kFormats;
}

} // namespace zbhost
