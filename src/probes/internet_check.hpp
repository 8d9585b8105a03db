#pragma once

namespace qrlabel::probes {

// Sends one ICMP echo request to the built-in target and answers true iff the first ICMP
// message received within 2 seconds of the send is an echo reply. Every failure is false.
bool checkInternetConnection();

}  // namespace qrlabel::probes
