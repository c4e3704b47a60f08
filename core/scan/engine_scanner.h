#pragma once
// Scanning in this process with libclamav.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "archive_kind.h"
#include "outcome.h"
#include "scan_limits.h"
#include "scanner.h"

namespace scan {

// Reads again, whole, a layer the engine met inside an archive it opened
// itself (a ZIP, ARJ, LHA, ...) that is of a kind the unpacker reads; the
// depth is the engine's.
using NestedLayerReader = std::function<Verdict(Bytes layer, std::uint32_t depth)>;

// While it lives, this thread's engine scans hand such layers to `reader`
// (the first of them on each path: what is inside it is the reader's) and
// count its verdict with their own; the engine's checks of what it could
// not read there are moot. An empty reader hands none.
class NestedLayers {
public:
    explicit NestedLayers(NestedLayerReader reader);
    ~NestedLayers();
    NestedLayers(const NestedLayers&) = delete;
    NestedLayers& operator=(const NestedLayers&) = delete;

private:
    NestedLayerReader reader_;
    const NestedLayerReader* previous_;  // a pointer, so that no thread leaves an object to destroy
};

// The reader this thread's engine scans hand layers to now, for a look made
// on another thread on this one's behalf (NestedLayers there); empty when
// none (nested_layers.cpp).
NestedLayerReader currentNestedLayerReader();

// Where freshclam keeps the system's signatures.
std::string systemDatabaseDirectory();

// Loads every signature database in the directory and compiles the engine
// once. A directory that yields no signatures is a failure.
karv::Outcome<std::unique_ptr<Scanner>> loadEngine(const std::string& databaseDirectory, const ScanLimits& limits);

// An engine with no signatures: it unpacks as the full one does and reports
// only what it could not look into. Beside clamd, whose unpacking says
// nothing of methods it cannot read or kinds it cannot open.
karv::Outcome<std::unique_ptr<Scanner>> loadInspector(const ScanLimits& limits);

// Whether the engine loaded can open RAR archives (after either load).
bool engineOpensRar();

// What a caller that keeps results across signature updates needs besides.
struct LoadedEngine {
    std::unique_ptr<Scanner> scanner;
    unsigned databaseVersion;  // of the official database loaded; 0 without one
    unsigned signatures;
};

// As loadEngine, with the version and number of the signatures loaded.
karv::Outcome<LoadedEngine> loadEngineWithVersion(const std::string& databaseDirectory, const ScanLimits& limits);

}  // namespace scan
