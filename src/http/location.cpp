#include "http/location.hpp"

#include "http/request_target.hpp"

namespace qrlabel::http {
namespace {

// Decoded bytes escaped together: a third of a piece, as each may take three bytes.
constexpr std::size_t kRawPieceBytes = kLocationPieceBytes / 3;

// The decoded path's bytes as `take` gets them, cleaned when the location asks for it.
bool forEachPathPiece(const LocationParts& location,
                      const std::function<bool(std::string_view)>& take) {
    if (location.cleansPath) return forEachCleanPathPiece(location.path, take);
    return take(location.path);
}

}  // namespace

std::size_t locationSize(const LocationParts& location) {
    std::size_t size = location.lead.size();
    forEachPathPiece(location, [&](std::string_view piece) {
        size += escapedPathSize(piece);
        return true;
    });
    if (!location.query.empty()) size += 1 + location.query.size();
    return size;
}

bool isEmptyLocation(const LocationParts& location) {
    return location.lead.empty() && location.path.empty() && !location.cleansPath &&
           location.query.empty();
}

bool forEachLocationPiece(const LocationParts& location,
                          const std::function<bool(std::string_view)>& take) {
    if (!location.lead.empty() && !take(location.lead)) return false;
    // Decoded bytes gather here until a piece's worth is escaped and handed over.
    std::string raw;
    const auto flush = [&] {
        if (raw.empty()) return true;
        const bool taken = take(escapePath(raw));
        raw.clear();
        return taken;
    };
    const bool pathTaken = forEachPathPiece(location, [&](std::string_view piece) {
        while (!piece.empty()) {
            const std::string_view part = piece.substr(0, kRawPieceBytes - raw.size());
            raw.append(part);
            piece.remove_prefix(part.size());
            if (raw.size() == kRawPieceBytes && !flush()) return false;
        }
        return true;
    });
    if (!pathTaken || !flush()) return false;
    if (location.query.empty()) return true;
    return take("?") && take(location.query);
}

}  // namespace qrlabel::http
