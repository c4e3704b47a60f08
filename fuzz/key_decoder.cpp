// The key decoder on any bytes from a terminal. Decoding what has arrived,
// one byte at a time, must give the same keys as decoding all of it at
// once, every byte must be accounted for, and a buffer of MAX_KEY_SEQUENCE
// bytes must always suffice.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "console/keys.h"
#include "fuzz/fuzz_require.h"

namespace {

using console::DecodedKey;
using console::DecodeStatus;
using console::MAX_KEY_SEQUENCE;

struct Event {
    DecodeStatus status;
    console::KeyCode key;
    std::size_t consumed;
    bool operator==(const Event&) const = default;
};

// Every decision takes at least one byte and no more than a sequence's worth.
Event checkedDecision(DecodedKey decoded, std::size_t available) {
    FUZZ_REQUIRE(decoded.status != DecodeStatus::NeedMore);
    FUZZ_REQUIRE(decoded.consumed >= 1 && decoded.consumed <= available);
    FUZZ_REQUIRE(decoded.consumed <= MAX_KEY_SEQUENCE);
    if (decoded.status == DecodeStatus::Skip) FUZZ_REQUIRE(decoded.key == 0);
    return {decoded.status, decoded.key, decoded.consumed};
}

// All the input is there, so nothing is left waiting.
std::vector<Event> decodeAtOnce(std::span<const std::uint8_t> input) {
    std::vector<Event> events;
    while (!input.empty()) {
        const Event event = checkedDecision(console::decodeKey(input, true), input.size());
        events.push_back(event);
        input = input.subspan(event.consumed);
    }
    return events;
}

// As a terminal reader sees it: bytes arrive one by one into a buffer of
// MAX_KEY_SEQUENCE, and only the last byte ends the input.
std::vector<Event> decodeAsItArrives(std::span<const std::uint8_t> input) {
    std::vector<Event> events;
    std::vector<std::uint8_t> buffer;
    for (std::size_t next = 0; next < input.size();) {
        buffer.push_back(input[next++]);
        const bool noMoreInput = next == input.size();
        while (!buffer.empty()) {
            const DecodedKey decoded = console::decodeKey(buffer, noMoreInput);
            if (decoded.status == DecodeStatus::NeedMore) {
                FUZZ_REQUIRE(!noMoreInput);
                FUZZ_REQUIRE(decoded.consumed == 0);
                FUZZ_REQUIRE(buffer.size() < MAX_KEY_SEQUENCE);
                break;
            }
            const Event event = checkedDecision(decoded, buffer.size());
            events.push_back(event);
            buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(event.consumed));
        }
    }
    FUZZ_REQUIRE(buffer.empty());
    return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    FUZZ_REQUIRE(console::decodeKey(input.first(0), false).status == DecodeStatus::NeedMore);
    FUZZ_REQUIRE(decodeAsItArrives(input) == decodeAtOnce(input));
    return 0;
}
