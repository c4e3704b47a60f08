// Windows has no libclamav of ours: clamd scans, and the look beside it is
// made here on the file itself. The layers inside a ZIP, LHA or ARJ, which
// libclamav's inspection callback shows on Linux, are unpacked and looked at
// by the content scanner instead (content_scanner.cpp).
#include <utility>

#include "engine_scanner.h"
#include "inspection.h"
#include "mapped_file.h"

namespace scan {
namespace {

class FileInspector final : public Scanner {
public:
    explicit FileInspector(const ScanLimits& limits) noexcept : limits_(limits) {}

    Verdict scan(int fd, std::uint64_t offset, const std::string&) override {
        const MappedFile file(fd);
        if (!file.readable() || file.bytes().size() < offset) return Verdict::notScanned("cannot be read");
        const Bytes part = file.bytes().subspan(static_cast<std::size_t>(offset));
        if (part.size() > limits_.maxFileSize) return Verdict::notScanned("over the file size limit");
        if (std::optional<std::string> reason = layerNotScanned(part, 0, limits_, engineOpensRar()))
            return Verdict::notScanned(std::move(*reason));
        return Verdict::clean();
    }

private:
    ScanLimits limits_;
};

}  // namespace

// The unpacker here reads RAR whatever clamd can: as beside Debian's clamd, which has no unrar.
bool engineOpensRar() { return false; }

karv::Outcome<std::unique_ptr<Scanner>> loadInspector(const ScanLimits& limits) {
    return karv::Outcome<std::unique_ptr<Scanner>>::success(std::make_unique<FileInspector>(limits));
}

}  // namespace scan
