// The print page's template.

#pragma once

#include <string_view>

namespace qrlabel::page {

// The name under which the page template is prepared.
inline constexpr std::string_view kPrintPageTemplateName = "qr";

// The print page: an HTML5 document with the QR label (image and label text), five fact
// lines, one print button (enabled iff InternetStatus is "已连接") and the in-page print
// routine, which copies the label block alone into a hidden frame and prints that frame
// 1000 ms later. Uses every key of kPageKeys; values go in unescaped.
extern const std::string_view printPageTemplate;

}  // namespace qrlabel::page
