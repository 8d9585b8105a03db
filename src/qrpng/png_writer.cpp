#include "qrpng/png_writer.hpp"

#include "qrpng/png_chunks.hpp"
#include "qrpng/png_zlib.hpp"

namespace qrlabel::qrpng {

sys::Result<std::string> renderPng(const qrcodegen::QrCode& qr, int size) {
    if (size < 1 || size > kMaxImageSize) {
        return sys::Result<std::string>::failure("image size out of range");
    }
    return writePngWithZlib(qr, size);
}

}  // namespace qrlabel::qrpng
