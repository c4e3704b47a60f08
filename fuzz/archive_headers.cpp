// The scanner's readers of archive headers on untrusted bytes: telling the
// kind, the ZIP, ARJ, LHA and 7-Zip parts the engine would pass over, the
// ARC listing, and the look at a layer at the top and inside.
#include "archive_kind.h"
#include "fuzz/fuzz_require.h"
#include "inspection.h"
#include "seven_zip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const scan::Bytes bytes(data, size);
    const scan::ArchiveFound found = scan::identifyArchive(bytes);
    FUZZ_REQUIRE(found.kind != scan::ArchiveKind::None || found.offset == 0);
    FUZZ_REQUIRE(found.offset == 0 || found.offset < size);
    (void)scan::unreadablePart(bytes, found);
    (void)scan::zipUnreadablePart(bytes);
    (void)scan::arjUnreadablePart(bytes);
    (void)scan::lhaUnreadablePart(bytes);
    (void)scan::sevenZipUnreadablePart(bytes);
    if (const auto listing = scan::readArcListing(bytes)) {
        // Every member counted has its 25-byte header or more in the bytes.
        FUZZ_REQUIRE(listing->members > 0 && listing->members * 25 <= size);
    }
    const scan::ScanLimits limits{size / 2 + 1, size + 1, 10, 3};
    for (const std::uint32_t depth : {0u, 1u})
        for (const bool rar : {false, true}) (void)scan::layerNotScanned(bytes, depth, limits, rar);
    return 0;
}
