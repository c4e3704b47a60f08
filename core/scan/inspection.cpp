#include "inspection.h"

namespace scan {

bool engineOpens(const ArchiveFound& archive, bool engineOpensRar) noexcept {
    // Measured: libclamav finds ARJ and ZIP inside DOS programs and ARJ
    // behind other bytes, not LHA.
    if (archive.offset > 0) return archive.kind != ArchiveKind::Lha;
    switch (archive.kind) {
    case ArchiveKind::Arc:
    case ArchiveKind::Zoo:
    case ArchiveKind::Ha:
    case ArchiveKind::Sqz:
        return false;
    case ArchiveKind::Rar:
        return engineOpensRar;
    default:
        return true;
    }
}

std::string cannotOpenReason(const ArchiveFound& archive) {
    return "archive kind " + std::string(archiveKindName(archive.kind)) + (archive.offset > 0 ? " (embedded)" : "") +
           " cannot be opened";
}

std::optional<std::string> layerNotScanned(Bytes layer, std::uint32_t depth, const ScanLimits& limits,
                                           bool engineOpensRar) {
    if (depth > 0 && layer.size() >= limits.maxFileSize) return "over the file size limit";
    // An archive further into the file itself is the caller's, scanned from its start.
    const ArchiveFound archive = depth > 0 ? identifyArchive(layer) : archiveAtStart(layer);
    if (depth > 0 && !engineOpens(archive, engineOpensRar)) return cannotOpenReason(archive);
    return unreadablePart(layer, archive);
}

}  // namespace scan
