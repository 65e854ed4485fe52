// The interface included as the package's 8.0 consumers do: "hostapi/...", which every 8.x release
// keeps working beside <zbfiler/hostapi/...>.
#include "hostapi/ZbFileAnalyzer.h"
#include "hostapi/ZbFileWriter.h"
#include "hostapi/ZbStream.h"
#include "hostapi/ZbTags.h"
#include "hostapi/ZbVersionNote.h"
