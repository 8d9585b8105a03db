/*
 * Walks the node tree in order and writes to the sink, recursing into one branch of each
 * condition. The byte count and the error live in a Renderer made for a single call, so rendering
 * leaves the template unchanged. At the first failure lookUp or emit stores the message, and false
 * travels up through the recursion to Template::render.
 */
#include <string>
#include <vector>

#include "tmpl/template.hpp"

namespace qrlabel::tmpl {
namespace {

using detail::Node;

// Keeps references to the name, the data and the sink, which must outlive it.
class Renderer {
public:
    Renderer(const std::string& name, const Data& data, Sink& sink)
        : name_(name), data_(data), sink_(sink) {}

    bool renderList(const std::vector<Node>& nodes) {
        for (const Node& node : nodes) {
            switch (node.kind) {
                case Node::Kind::text:
                    if (!emit(node.text)) return false;
                    break;
                case Node::Kind::field: {
                    const std::string* value = lookUp(node);
                    if (value == nullptr || !emit(*value)) return false;
                    break;
                }
                case Node::Kind::ifEq: {
                    const std::string* value = lookUp(node);
                    if (value == nullptr) return false;
                    // Only the chosen branch is walked, so a key missing in the other one causes
                    // no error. Without an {{else}}, `otherwise` is empty and nothing is written.
                    if (!renderList(*value == node.literal ? node.whenEqual : node.otherwise)) {
                        return false;
                    }
                    break;
                }
            }
        }
        return true;
    }

    std::size_t written() const noexcept { return written_; }
    std::string takeError() { return std::move(error_); }

private:
    const std::string* lookUp(const Node& node) {
        const std::string* value = data_.find(node.text);
        if (value == nullptr) {
            error_ = "template: " + name_ + ":" + std::to_string(node.line) +
                     ": no value for key \"" + node.text + "\"";
        }
        return value;
    }

    bool emit(std::string_view bytes) {
        // An empty value succeeds without a call, so the sink gets no zero-length writes.
        if (bytes.empty()) return true;
        if (!sink_.write(bytes)) {
            error_ = "template: " + name_ + ": write failed";
            return false;
        }
        written_ += bytes.size();
        return true;
    }

    const std::string& name_;
    const Data& data_;
    Sink& sink_;
    std::size_t written_ = 0;
    std::string error_;
};

}  // namespace

sys::Result<std::size_t> Template::render(const Data& data, Sink& sink) const {
    Renderer renderer(name_, data, sink);
    if (!renderer.renderList(nodes_))
        return sys::Result<std::size_t>::failure(renderer.takeError());
    return sys::Result<std::size_t>::success(renderer.written());
}

}  // namespace qrlabel::tmpl
