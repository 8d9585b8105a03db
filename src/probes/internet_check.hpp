// Tells whether the internet answers: one ping to the built-in target.

#pragma once

namespace qrlabel::probes {

// Sends one ICMP echo request to the built-in target and answers true iff the first ICMP
// message received within 2 seconds of the send is an echo reply. Every failure is false.
// Opens a raw IPv4 ICMP socket bound to 0.0.0.0 (needs CAP_NET_RAW; false at once without
// it), sends one echo request (identifier: the process ID's low 16 bits, sequence 1), then
// waits until 2 seconds after the send returned, on the monotonic clock, for one datagram.
// False at once when the socket cannot be opened or bound or the send fails; the socket is
// closed on every path. Replies are not matched to the request: any echo reply counts, any
// other message is false.
bool checkInternetConnection();

}  // namespace qrlabel::probes
