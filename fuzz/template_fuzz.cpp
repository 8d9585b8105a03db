// Any bytes as a template: parsing either fails with a "template: " message or gives a
// template that renders (or fails cleanly) with and without values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/map_data.hpp"
#include "tmpl/template.hpp"

namespace {

// Counts the bytes a render writes and drops them; each write succeeds, so a render that fails
// does not fail through its sink.
class CountingSink final : public qrlabel::tmpl::Sink {
public:
    bool write(std::string_view bytes) override {
        total += bytes.size();
        return true;
    }
    std::size_t total = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qrlabel::tmpl;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = Template::parse("qr", text);
    if (!parsed) {
        // The name given to parse must lead the message: "qr" gives "template: qr:".
        if (parsed.error().rfind("template: qr:", 0) != 0) std::abort();
        return 0;
    }
    const MapData values({{"QRCode", "iVBORw0KGgo="},
                          {"DeviceID", "A-1"},
                          {"Name", "Ann"},
                          {"InternetStatus", "已连接"},
                          {"Empty", ""}});
    for (const Data* dataSet :
         {static_cast<const Data*>(&values), static_cast<const Data*>(new MapData())}) {
        CountingSink sink;
        const auto rendered = parsed.value().render(*dataSet, sink);
        // A failed render may have written part of its output, so only a successful one has a
        // count to compare.
        if (rendered && rendered.value() != sink.total) std::abort();
        // The first set is on the stack, the second on the heap: only the second is deleted.
        if (dataSet != &values) delete dataSet;
    }
    return 0;
}
