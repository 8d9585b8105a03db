// Any list of interfaces (records decoded from the input): choosing the primary one and
// formatting its hardware and IPv4 addresses never fails and gives well-formed texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "probes/interface_choice.hpp"

namespace {

// Takes `count` bytes from the input, fewer when it runs out.
std::vector<std::uint8_t> take(const std::uint8_t*& data, std::size_t& size, std::size_t count) {
    if (count > size) count = size;
    std::vector<std::uint8_t> bytes(data, data + count);
    data += count;
    size -= count;
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qrlabel::probes;
    std::vector<InterfaceRecord> interfaces;
    // Per record: name length, flags, link type (2), hardware address length, address count,
    // then the bytes of each; an address's first byte gives its length.
    while (size >= 6 && interfaces.size() < 16) {
        InterfaceRecord record;
        const std::uint8_t nameLength = data[0] % 8, flags = data[1], hwLength = data[4] % 24,
                           addressCount = data[5];
        record.flags = flags;
        record.linkType = static_cast<std::uint16_t>(data[2] << 8 | data[3]);
        data += 6;
        size -= 6;
        const auto name = take(data, size, nameLength);
        record.name.assign(name.begin(), name.end());
        record.hwAddr = take(data, size, hwLength);
        if (addressCount != 0xFF) {
            record.addresses.emplace();
            for (int i = 0; i < addressCount % 8 && size > 0; ++i) {
                const std::size_t length = *data % 20;
                ++data;
                --size;
                record.addresses->push_back(take(data, size, length));
            }
        }
        interfaces.push_back(std::move(record));
    }

    const InterfaceRecord* chosen = chooseInterface(interfaces);
    if (chosen != nullptr &&
        (chosen < interfaces.data() || chosen >= interfaces.data() + interfaces.size()))
        std::abort();
    const NetworkIdentity identity = identifyNetwork(interfaces);
    if (chosen == nullptr && (identity.macAddr != kNoMacText || identity.ipAddr != kNoIpText))
        std::abort();
    if (chosen != nullptr) {
        const std::string mac = formatHardwareAddress(chosen->linkType, chosen->hwAddr);
        if (!mac.empty() && mac.size() != chosen->hwAddr.size() * 3 - 1) std::abort();
        if (chosen->addresses) {
            if (const auto ip = findIpv4Text(*chosen->addresses); ip && ip->size() > 15)
                std::abort();
        }
    }
    return 0;
}
