#pragma once
/// What a PDF page shows when it shows one image: the page's content (followed through form
/// XObjects) is read for the one image it paints, where it is placed, and what else is there.
/// A page that draws anything else cannot become a bi-level raster as it stands.

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <cstdint>
#include <string>
#include <vector>

namespace pdf {

/// The one image of a page.
struct PageImage {
    /// The image XObject's stream; null for an inline image.
    QPDFObjectHandle stream;
    /// The image's dictionary with its keys and filter names in full, as an XObject has them
    /// (an inline image's /W, /CCF, ... expanded).
    QPDFObjectHandle dictionary;
    /// An inline image's data, its filters still to be applied.
    std::string inlineData;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    /// How the stored rows lie on the page as a viewer shows it, /Rotate included: a CALS
    /// orientation code, 0 to 7.
    unsigned orientation = 0;
    /// Pels per inch along the stored rows and along the stored columns, as the image is placed.
    double rowDensity = 0;
    double columnDensity = 0;
    /// What the page holds beside the image that is not kept (an invisible text layer,
    /// annotations).
    std::vector<std::string> warnings;
};

/// Why a page is not one image, when it is not.
class NotOneImage : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The one image that `page` shows. Throws NotOneImage when the page paints anything else (a
/// path, visible text, a second image, an image short of the crop box) or places its image
/// other than on the page's axes; throws QPDFExc or std::runtime_error when the file is broken.
PageImage findPageImage(QPDFPageObjectHelper page);

} // namespace pdf
