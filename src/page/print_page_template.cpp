#include "page/print_page_template.hpp"

namespace qrlabel::page {

// Notes on the page:
// - The head declares UTF-8 itself: the response's content type names no character set.
// - The label block `sd` carries its own style element, so the print copy, which holds that
//   block alone, prints the label small (90 px image, 6 px text). The page's own rules stand
//   last in the body with selectors of the same weight, so on screen they win.
// - jqprint needs jQuery's `$.browser` (jQuery 1.x up to 1.8) on every call.
// - Defining the global function print() replaces window.print on this page, so the
//   button's print() prints the label rather than the whole page.
const std::string_view printPageTemplate = R"qrpage(<!DOCTYPE html>
<html>
<head>
<meta charset="UTF-8">
<title>二维码打印</title>
<script src="{{.WebJQ}}"></script>
<script>
(function ($) {
    $.fn.jqprint = function (options) {
        var opt = $.extend({}, $.fn.jqprint.defaults, options);
        var $element = this;
        // Browser detection is read on every call, whatever the options say: a jQuery
        // without $.browser fails here, before any frame or window is opened.
        var isOpera = $.browser.opera;
        var useOpera = opt.operaSupport && isOpera;
        var target, doc;

        if (useOpera) {
            target = window.open("", "jqPrint-preview");
            doc = target.document;
            doc.open();
        } else {
            var $frame = $("<iframe></iframe>");
            if (!opt.debug) {
                $frame.css({ position: "absolute", left: "-600px", top: "-600px",
                             width: "0px", height: "0px" });
            }
            $frame.appendTo("body");
            target = $frame[0].contentWindow;
            doc = target.document;
        }

        if (opt.importCSS) {
            var $printLinks = $("link[media=print]");
            if ($printLinks.length > 0) {
                $printLinks.each(function () {
                    doc.write("<link type='text/css' rel='stylesheet' href='" +
                              $(this).attr("href") + "' media='print' />");
                });
            } else {
                $("link").each(function () {
                    doc.write("<link type='text/css' rel='stylesheet' href='" +
                              $(this).attr("href") + "' />");
                });
            }
        }

        if (opt.printContainer) {
            doc.write($element.outer());
        } else {
            $element.each(function () {
                doc.write($(this).html());
            });
        }

        doc.close();
        target.focus();
        setTimeout(function () {
            target.print();
            if (useOpera) {
                target.close();
            }
        }, 1000);
    };

    $.fn.jqprint.defaults = {
        debug: false,
        importCSS: true,
        printContainer: true,
        operaSupport: true
    };

    $.fn.outer = function () {
        return $("<div></div>").append(this.clone()).html();
    };
})(jQuery);
</script>
</head>
<body>
<div class="sdf">
    <div id="sd">
        <style>
            #ddd { text-align: center; }
            #ddd .img img { height: 90px; }
            #ddd .t { font-size: 6px; margin-top: 4px; }
        </style>
        <div id="ddd">
            <div class="img"><img src="data:image/png;base64,{{.QRCode}}" alt="二维码"></div>
            <div class="t">{{.DeviceID}}</div>
        </div>
    </div>
</div>
<p>MAC地址: {{.MACAddress}}</p>
<p>IP地址: {{.IPAddress}}</p>
<p>网络状态: {{.InternetStatus}}</p>
<p>内存大小: {{.MemorySize}}</p>
<p>磁盘大小: {{.DiskSize}}</p>
<div class="i-tab">
    <div class="i-so-btn">
{{if eq .InternetStatus "已连接"}}        <button class="i-btn add" onclick="print()">打印二维码</button>
{{else}}        <button class="i-btn add" disabled style="background: #ccc; cursor: not-allowed;">无法打印（无网络连接）</button>
{{end}}    </div>
</div>
<script>
function print() {
    $("#sd").jqprint();
}
</script>
<style>
    body { font-size: 14px; text-align: center; }
    #ddd .img img { height: 200px; padding-left: 20px; }
    #ddd .t { font-size: 14px; margin-top: 15px; margin-left: 20px; }
    .i-btn {
        padding: 10px 20px;
        border-radius: 25px;
        border: none;
        background: linear-gradient(135deg, #6e8efb, #4a6cf7);
        color: #fff;
        font-size: 16px;
        cursor: pointer;
        box-shadow: 0 4px 6px rgba(0, 0, 0, 0.1);
        transition: all 0.3s ease;
    }
    .i-btn:hover {
        transform: translateY(-2px);
        box-shadow: 0 6px 12px rgba(0, 0, 0, 0.15);
    }
    .i-btn:active {
        transform: translateY(0);
        box-shadow: 0 4px 6px rgba(0, 0, 0, 0.1);
    }
    .i-btn:disabled {
        background: linear-gradient(135deg, #ccc, #aaa);
        cursor: not-allowed;
        opacity: 0.7;
        transform: none;
        box-shadow: none;
    }
</style>
</body>
</html>
)qrpage";

}  // namespace qrlabel::page
