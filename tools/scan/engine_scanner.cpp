#include "engine_scanner.h"

#include <clamav.h>

#include <cctype>
#include <string_view>
#include <utility>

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
        colon != std::string_view::npos && text.substr(0, colon).find_first_not_of(FUNCTION_NAME) == std::string_view::npos)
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

// clamscan's defaults: every parser (archives, documents, executables) and
// heuristic alerts.
cl_scan_options usualScanOptions() noexcept {
    cl_scan_options options{};
    options.parse = ~0u;
    options.general = CL_SCAN_GENERAL_HEURISTICS;
    return options;
}

class EngineScanner final : public Scanner {
public:
    explicit EngineScanner(Engine engine) noexcept : engine_(std::move(engine)), options_(usualScanOptions()) {}

    Verdict scan(int fd, const std::string& name) override {
        const char* signature = nullptr;
        unsigned long scanned = 0;
        lastLibraryError.clear();
        const cl_error_t status = cl_scandesc(fd, name.c_str(), &signature, &scanned, engine_.get(), &options_);
        if (status == CL_VIRUS) return Verdict::found(signature != nullptr ? signature : "unnamed signature");
        if (status == CL_CLEAN) return Verdict::clean();
        return Verdict::failed(reasonFor(status));
    }

private:
    Engine engine_;
    cl_scan_options options_;
};

} // namespace

std::string systemDatabaseDirectory() { return cl_retdbdir(); }

ScannerSetup loadEngine(const std::string& databaseDirectory) {
    cl_set_clcb_msg(keepLastError);
    lastLibraryError.clear();
    if (const cl_error_t status = cl_init(CL_INIT_DEFAULT); status != CL_SUCCESS)
        return ScannerSetup::failure("cannot start libclamav: " + reasonFor(status));
    Engine engine(cl_engine_new());
    if (!engine) return ScannerSetup::failure("cannot start libclamav: out of memory");
    // The clean-file cache pays off only in a long-lived scanner; here it
    // would be a third of the start-up time.
    cl_engine_set_num(engine.get(), CL_ENGINE_DISABLE_CACHE, 1);

    // Bytecode signatures are part of the detection; phishing and PUA
    // signatures are not wanted for uploads and would only slow the load.
    unsigned int signatures = 0;
    const std::string where = "cannot load signatures from " + databaseDirectory + ": ";
    if (const cl_error_t status = cl_load(databaseDirectory.c_str(), engine.get(), &signatures, CL_DB_BYTECODE);
        status != CL_SUCCESS)
        return ScannerSetup::failure(where + reasonFor(status));
    if (signatures == 0) return ScannerSetup::failure(where + "no signatures in it");
    if (const cl_error_t status = cl_engine_compile(engine.get()); status != CL_SUCCESS)
        return ScannerSetup::failure(where + reasonFor(status));
    return ScannerSetup::success(std::make_unique<EngineScanner>(std::move(engine)));
}

} // namespace scan
