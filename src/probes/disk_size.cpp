#include "probes/disk_size.hpp"

#include <sys/statfs.h>

#include "probes/size_text.hpp"

namespace qrlabel::probes {

// On the 32-bit target a 32-bit block count would wrap for file systems of 16 TiB and more
// with 4 KiB blocks; we build with 64-bit file offsets, which makes statfs the 64-bit call.
static_assert(sizeof(static_cast<struct statfs*>(nullptr)->f_blocks) == 8,
              "statfs must report 64-bit block counts");

std::string describeDiskSize(std::uint64_t blockCount, std::int64_t blockSize) {
    const std::uint64_t totalBytes = blockCount * static_cast<std::uint64_t>(blockSize);
    // The conversion rounds to nearest (exact below 2^53); each division by 1024 is exact.
    return formatSizeText(static_cast<double>(totalBytes) / 1024.0 / 1024.0 / 1024.0);
}

std::string getDiskSize() {
    struct statfs stats {};
    if (::statfs("/", &stats) != 0) return kDiskUnreadableText;
    // Blocks times f_bsize; the fragment size f_frsize is deliberately not used.
    return describeDiskSize(stats.f_blocks, static_cast<std::int64_t>(stats.f_bsize));
}

}  // namespace qrlabel::probes
