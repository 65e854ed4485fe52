#pragma once
/// The input formats of save: the one list of them, each declared beside its reader in its own
/// library (host: Netpbm, PNG, TIFF; calsread: CALS; pdf: PDF). The walk's extensions, --help's
/// list of inputs and the man page's (held against it by manual_test) are made from it.

#include <zbfiler/host/InputFormat.h>

namespace zbhost {

/// The formats, in the order lists show them.
host::InputFormats inputFormats();

} // namespace zbhost
