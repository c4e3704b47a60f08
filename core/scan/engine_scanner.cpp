#include "engine_scanner.h"

#include <clamav.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <optional>
#include <string_view>
#include <utility>

#include "inspection.h"

namespace scan {
namespace {

using ScannerSetup = karv::Outcome<std::unique_ptr<Scanner>>;

// libclamav reports through one global callback, on the thread whose call
// failed; the last error is kept so that call can say why in one line
// instead of printing its own lines.
thread_local std::string lastLibraryError;

void keepLastError(enum cl_msg severity, const char*, const char* message, void*) {
    if (severity != CL_MSG_ERROR || message == nullptr) return;
    std::string_view text(message);
    // Messages start with the internal function name: "cli_loaddbdir: ...".
    constexpr std::string_view FUNCTION_NAME = "abcdefghijklmnopqrstuvwxyz_0123456789()";
    if (const auto colon = text.find(": ");
        colon != std::string_view::npos &&
        text.substr(0, colon).find_first_not_of(FUNCTION_NAME) == std::string_view::npos)
        text.remove_prefix(colon + 2);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    lastLibraryError = text;
}

std::string reasonFor(cl_error_t status) {
    return lastLibraryError.empty() ? std::string(cl_strerror(status)) : lastLibraryError;
}

struct EngineDeleter {
    void operator()(cl_engine* engine) const noexcept { cl_engine_free(engine); }
};
using Engine = std::unique_ptr<cl_engine, EngineDeleter>;

struct MapDeleter {
    void operator()(cl_fmap_t* map) const noexcept { cl_fmap_close(map); }
};

// clamscan's defaults (every parser: archives, documents, executables;
// heuristic alerts), and alerts for what the engine could not look into:
// encrypted archives and documents, parts over a limit. A real finding
// still wins over those.
cl_scan_options usualScanOptions() noexcept {
    cl_scan_options options{};
    options.parse = ~0u;
    options.general = CL_SCAN_GENERAL_HEURISTICS;
    options.heuristic =
        CL_SCAN_HEURISTIC_ENCRYPTED_ARCHIVE | CL_SCAN_HEURISTIC_ENCRYPTED_DOC | CL_SCAN_HEURISTIC_EXCEEDS_MAX;
    return options;
}

// What the inspection callback learns during one scan.
struct ScanContext {
    const ScanLimits& limits;
    std::optional<std::string> notScanned;
    Verdict nested = Verdict::clean();
    // The depth of the layer last handed to the reader: the layers after
    // it that lie deeper are inside it (the engine goes depth first).
    std::optional<std::uint32_t> handedAt;
};

// True when the layer is the reader's: handed to it now, or inside one that was.
bool readElsewhere(ScanContext& scan, Bytes layer, std::uint32_t depth) {
    if (scan.handedAt && depth > *scan.handedAt) return true;
    scan.handedAt.reset();
    if (depth == 0) return false;
    const NestedLayerReader reader = currentNestedLayerReader();
    if (!reader || !unpackerReads(archiveAtStart(layer).kind)) return false;
    scan.handedAt = depth;
    // The reader's own scans hand nothing on: it reads all that is inside.
    const NestedLayers none{NestedLayerReader()};
    scan.nested = combine(std::move(scan.nested), reader(layer, depth));
    return true;
}

cl_error_t inspectLayer(int, const char*, const char**, std::size_t, const char*, std::size_t size, const char* buffer,
                        std::uint32_t depth, std::uint32_t, void* context) {
    auto& scan = *static_cast<ScanContext*>(context);
    if (buffer != nullptr && readElsewhere(scan, Bytes(reinterpret_cast<const unsigned char*>(buffer), size), depth))
        return CL_CLEAN;
    if (scan.notScanned) return CL_CLEAN;
    if (buffer == nullptr && size > 0) {
        scan.notScanned = "a part could not be inspected";
        return CL_CLEAN;
    }
    const Bytes layer(reinterpret_cast<const unsigned char*>(buffer), size);
    scan.notScanned = layerNotScanned(layer, depth, scan.limits, engineOpensRar());
    return CL_CLEAN;
}

// The part of a file the engine sees as a whole file of its own.
struct FilePart {
    int fd;
    std::uint64_t start;
};

off_t readPart(void* handle, void* buffer, std::size_t count, off_t offset) {
    const auto& part = *static_cast<const FilePart*>(handle);
    return ::pread(part.fd, buffer, count, static_cast<off_t>(part.start) + offset);
}

Verdict engineVerdict(cl_error_t status, const char* signature, const ScanContext& context) {
    if (status == CL_VIRUS) {
        const std::string name = signature != nullptr ? signature : "unnamed signature";
        if (std::optional<std::string> reason = notScannedReason(name)) return Verdict::notScanned(std::move(*reason));
        return Verdict::found(name);
    }
    if (status != CL_CLEAN) return Verdict::notScanned("engine error: " + reasonFor(status));
    return context.notScanned ? Verdict::notScanned(*context.notScanned) : Verdict::clean();
}

Verdict verdictOf(cl_error_t status, const char* signature, const ScanContext& context) {
    return combine(engineVerdict(status, signature, context), context.nested);
}

class EngineScanner final : public Scanner {
public:
    EngineScanner(Engine engine, const ScanLimits& limits) noexcept
        : engine_(std::move(engine)), options_(usualScanOptions()), limits_(limits) {}

    Verdict scan(int fd, std::uint64_t offset, const std::string& name) override {
        struct stat info {};
        if (::fstat(fd, &info) != 0 || static_cast<std::uint64_t>(info.st_size) < offset)
            return Verdict::notScanned("cannot be read");
        const std::uint64_t size = static_cast<std::uint64_t>(info.st_size) - offset;
        // libclamav would say so too, but without the signature's name.
        if (size > limits_.maxFileSize) return Verdict::notScanned("over the file size limit");
        if (size == 0) return Verdict::clean();
        const char* signature = nullptr;
        unsigned long scanned = 0;
        ScanContext context{limits_, std::nullopt, Verdict::clean(), std::nullopt};
        lastLibraryError.clear();
        FilePart part{fd, offset};
        const std::unique_ptr<cl_fmap_t, MapDeleter> map(
            cl_fmap_open_handle(&part, 0, static_cast<std::size_t>(size), readPart, 1));
        if (!map) return Verdict::notScanned("engine error: cannot map the file");
        const cl_error_t status =
            cl_scanmap_callback(map.get(), name.c_str(), &signature, &scanned, engine_.get(), &options_, &context);
        return verdictOf(status, signature, context);
    }

private:
    Engine engine_;
    cl_scan_options options_;
    ScanLimits limits_;
};

karv::Outcome<Engine> newEngine(const ScanLimits& limits) {
    cl_set_clcb_msg(keepLastError);
    lastLibraryError.clear();
    if (const cl_error_t status = cl_init(CL_INIT_DEFAULT); status != CL_SUCCESS)
        return karv::Outcome<Engine>::failure("cannot start libclamav: " + reasonFor(status));
    Engine engine(cl_engine_new());
    if (!engine) return karv::Outcome<Engine>::failure("cannot start libclamav: out of memory");
    // The clean-file cache pays off only in a long-lived scanner; here it
    // would be a third of the start-up time.
    cl_engine_set_num(engine.get(), CL_ENGINE_DISABLE_CACHE, 1);
    cl_engine_set_num(engine.get(), CL_ENGINE_MAX_FILESIZE, static_cast<long long>(limits.maxFileSize));
    cl_engine_set_num(engine.get(), CL_ENGINE_MAX_SCANSIZE, static_cast<long long>(limits.maxScanSize));
    cl_engine_set_num(engine.get(), CL_ENGINE_MAX_FILES, limits.maxFiles);
    cl_engine_set_num(engine.get(), CL_ENGINE_MAX_RECURSION, limits.maxRecursion);
    cl_engine_set_clcb_file_inspection(engine.get(), inspectLayer);
    return karv::Outcome<Engine>::success(std::move(engine));
}

ScannerSetup compiled(Engine engine, const ScanLimits& limits, const std::string& failure) {
    if (const cl_error_t status = cl_engine_compile(engine.get()); status != CL_SUCCESS)
        return ScannerSetup::failure(failure + reasonFor(status));
    return ScannerSetup::success(std::make_unique<EngineScanner>(std::move(engine), limits));
}

}  // namespace

std::string systemDatabaseDirectory() { return cl_retdbdir(); }

bool engineOpensRar() {
    // libclamav loads its unrar module, if there is one, when it starts.
    static const bool loaded = ::dlopen("libclamunrar_iface.so.12", RTLD_LAZY | RTLD_NOLOAD) != nullptr ||
                               ::dlopen("libclamunrar_iface.so", RTLD_LAZY | RTLD_NOLOAD) != nullptr;
    return loaded;
}

karv::Outcome<LoadedEngine> loadEngineWithVersion(const std::string& databaseDirectory, const ScanLimits& limits) {
    using Loaded = karv::Outcome<LoadedEngine>;
    karv::Outcome<Engine> engine = newEngine(limits);
    if (!engine) return Loaded::failure(engine.error);
    // Bytecode signatures are part of the detection; phishing and PUA
    // signatures are not wanted for uploads and would only slow the load.
    unsigned int signatures = 0;
    const std::string where = "cannot load signatures from " + databaseDirectory + ": ";
    if (const cl_error_t status = cl_load(databaseDirectory.c_str(), engine.value->get(), &signatures, CL_DB_BYTECODE);
        status != CL_SUCCESS)
        return Loaded::failure(where + reasonFor(status));
    if (signatures == 0) return Loaded::failure("no signatures in " + databaseDirectory);
    const auto version = static_cast<unsigned>(cl_engine_get_num(engine.value->get(), CL_ENGINE_DB_VERSION, nullptr));
    ScannerSetup scanner = compiled(std::move(*engine.value), limits, where);
    if (!scanner) return Loaded::failure(scanner.error);
    return Loaded::success({std::move(*scanner.value), version, signatures});
}

ScannerSetup loadEngine(const std::string& databaseDirectory, const ScanLimits& limits) {
    karv::Outcome<LoadedEngine> loaded = loadEngineWithVersion(databaseDirectory, limits);
    if (!loaded) return ScannerSetup::failure(loaded.error);
    return ScannerSetup::success(std::move(loaded.value->scanner));
}

ScannerSetup loadInspector(const ScanLimits& limits) {
    karv::Outcome<Engine> engine = newEngine(limits);
    if (!engine) return ScannerSetup::failure(engine.error);
    return compiled(std::move(*engine.value), limits, "cannot start libclamav: ");
}

}  // namespace scan
