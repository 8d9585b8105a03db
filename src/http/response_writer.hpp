// What handlers write their responses into, whatever carries them.

#pragma once

#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/status.hpp>
#include <cstddef>
#include <cstdint>
#include <source_location>
#include <string_view>

#include "http/location.hpp"

namespace qrlabel {
// Beast's names for methods, statuses and header fields are ours too: beast::http::status.
namespace beast = boost::beast;
}  // namespace qrlabel

namespace qrlabel::http {

// What a handler writes its response into. The server's writer frames it (see
// server/socket_response_writer.hpp and server/framing_choice.hpp): the headers may go out
// before the handler ends, once the body bytes written fill its buffer.
class ResponseWriter {
public:
    virtual ~ResponseWriter() = default;

    // The response headers. Changes made after the headers were sent have no effect.
    virtual beast::http::fields& header() = 0;

    // Sets the Location header, replacing any that header() holds. Unlike a value in
    // header(), which may take at most 65,533 bytes, it may be as long as the request that
    // led to it: a redirect keeps the query it was sent.
    virtual void setLocation(std::string_view location) = 0;

    // The same for a location given as its parts (location.hpp), whose views stay valid until
    // the response is finished: a writer that sends it as it is made holds no copy of a long
    // one. By default it is made whole and set as above, for writers that keep it (tests).
    virtual void setLocation(const LocationParts& location) { setLocation(makeLocation(location)); }

    // Sets the status. The first call counts; every later call (and any call once body bytes
    // were written) is ignored and reported on standard error with `where`.
    void writeHeader(beast::http::status status,
                     std::source_location where = std::source_location::current()) {
        doWriteHeader(status, where);
    }

    // Appends body bytes, setting status 200 first when no status was set.
    // Returns false once the client can no longer be written to; later writes do nothing.
    virtual bool write(std::string_view bytes) = 0;

    // Sends `count` bytes of the open file `fd` starting at `offset` as body bytes, as
    // write() would but without copying through user space where the system allows.
    // The handler sets Content-Length itself before calling this.
    virtual bool writeFile(int fd, std::uint64_t offset, std::uint64_t count) = 0;

    // Makes what this request holds for its handler's own work `bytes` of the service's
    // memory budget, waiting until the budget has them when that is more than before: a
    // handler calls it before work of a known worst case, and again with less once it holds
    // less; the share ends with the request. By default nothing (writers without a budget).
    virtual void holdMemory(std::size_t bytes) { static_cast<void>(bytes); }

protected:
    virtual void doWriteHeader(beast::http::status status, std::source_location where) = 0;
};

}  // namespace qrlabel::http
