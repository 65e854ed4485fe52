// zbhost-pdfinput.so's one export: PDF input, which zbhost loads at the first PDF it reads
// (kLoadedPdfFormat), so that libqpdf is loaded only then.

#include "PdfReader.h"

extern "C" __attribute__((visibility("default"))) const host::InputFormat* zbhostPdfInputFormat()
{
    return &pdf::kPdfFormat;
}
