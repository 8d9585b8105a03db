// Template values held in a map, for tests, fuzz targets and benchmarks.

#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "tmpl/template.hpp"

namespace qrlabel::tmpl {

// For data whose keys are not the page's fixed ones.
class MapData final : public Data {
public:
    using Values = std::map<std::string, std::string, std::less<>>;

    MapData() = default;
    explicit MapData(Values values) : values_(std::move(values)) {}

    const std::string* find(std::string_view key) const override {
        const auto it = values_.find(key);
        return it == values_.end() ? nullptr : &it->second;
    }

private:
    Values values_;
};

}  // namespace qrlabel::tmpl
