#include "InputFormats.h"

#include <zbfiler/calsread/CalsInput.h>
#include <zbfiler/host/PbmReader.h>
#include <zbfiler/host/PngReader.h>
#include <zbfiler/host/TiffReader.h>

namespace zbhost {

host::InputFormats inputFormats()
{
    static constexpr const host::InputFormat* kFormats[]
        = { &host::kNetpbmFormat, &host::kPngFormat, &host::kTiffFormat, &calsread::kCalsFormat };
    return kFormats;
}

} // namespace zbhost
