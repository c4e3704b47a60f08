#include <utility>

#include "engine_scanner.h"

namespace scan {
namespace {

thread_local const NestedLayerReader* handedTo = nullptr;

}  // namespace

NestedLayers::NestedLayers(NestedLayerReader reader)
    : reader_(std::move(reader)), previous_(std::exchange(handedTo, reader_ ? &reader_ : nullptr)) {}

NestedLayers::~NestedLayers() { handedTo = previous_; }

NestedLayerReader currentNestedLayerReader() { return handedTo != nullptr ? *handedTo : NestedLayerReader(); }

}  // namespace scan
