#pragma once
// The processor's settings: one 608-byte record carried inside KARVEN.EXE at
// a fixed file offset, read and written in place by KARVSET. Every member has
// alignment 1, so the record's layout is exactly its bytes on disk.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace karven {

static_assert(std::endian::native == std::endian::little, "the block is stored little-endian");

inline constexpr long SETTINGS_OFFSET = 28579;
inline constexpr std::size_t SETTINGS_SIZE = 608;

// A 16-bit signed little-endian integer kept as two bytes.
struct Int16Le {
    std::uint8_t bytes[2];

    constexpr std::int16_t value() const noexcept { return static_cast<std::int16_t>(bytes[0] | (bytes[1] << 8)); }
    constexpr void set(std::int16_t v) noexcept {
        bytes[0] = static_cast<std::uint8_t>(v & 0xFF);
        bytes[1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
    }
    // Any non-zero value switches a setting on.
    constexpr bool isYes() const noexcept { return value() != 0; }
};

// A zero-terminated text field; bytes behind the terminator mean nothing.
template <std::size_t N>
struct TextField {
    char bytes[N];

    constexpr std::string_view text() const noexcept {
        std::size_t length = 0;
        while (length < N && bytes[length] != '\0') ++length;
        return {bytes, length};
    }
};

struct SettingsBlock {
    TextField<30> tag;
    TextField<120> zipPath;
    TextField<120> unzipPath;
    TextField<80> cleanListName;
    Int16Le deleteBad;
    TextField<80> commentFileName;
    Int16Le commentZips;
    Int16Le cleanZips;
    Int16Le testIntegrity;
    Int16Le addZeroFile;
    TextField<80> zeroFileName;
    Int16Le addAdFile;
    TextField<80> adFileName;
    Int16Le testAnsi;
    Int16Le deleteInfected;
    Int16Le testViruses;
};

static_assert(sizeof(SettingsBlock) == SETTINGS_SIZE);
static_assert(alignof(SettingsBlock) == 1);
static_assert(offsetof(SettingsBlock, tag) == 0);
static_assert(offsetof(SettingsBlock, zipPath) == 30);
static_assert(offsetof(SettingsBlock, unzipPath) == 150);
static_assert(offsetof(SettingsBlock, cleanListName) == 270);
static_assert(offsetof(SettingsBlock, deleteBad) == 350);
static_assert(offsetof(SettingsBlock, commentFileName) == 352);
static_assert(offsetof(SettingsBlock, commentZips) == 432);
static_assert(offsetof(SettingsBlock, cleanZips) == 434);
static_assert(offsetof(SettingsBlock, testIntegrity) == 436);
static_assert(offsetof(SettingsBlock, addZeroFile) == 438);
static_assert(offsetof(SettingsBlock, zeroFileName) == 440);
static_assert(offsetof(SettingsBlock, addAdFile) == 520);
static_assert(offsetof(SettingsBlock, adFileName) == 522);
static_assert(offsetof(SettingsBlock, testAnsi) == 602);
static_assert(offsetof(SettingsBlock, deleteInfected) == 604);
static_assert(offsetof(SettingsBlock, testViruses) == 606);

namespace detail {

template <std::size_t N>
constexpr TextField<N> textField(std::string_view text) {
    TextField<N> field{};
    for (std::size_t i = 0; i < text.size() && i + 1 < N; ++i) field.bytes[i] = text[i];
    return field;
}

constexpr Int16Le int16(std::int16_t v) {
    Int16Le field{};
    field.set(v);
    return field;
}

}  // namespace detail

inline constexpr SettingsBlock DEFAULT_SETTINGS{
    .tag = detail::textField<30>("CONFIG"),
    .zipPath = detail::textField<120>("E:\\ZIP\\PKZIP"),
    .unzipPath = detail::textField<120>("E:\\ZIP\\PKUNZIP.EXE"),
    .cleanListName = detail::textField<80>("LIST.DEL"),
    .deleteBad = detail::int16(0),
    .commentFileName = detail::textField<80>("COMMENT.TXT"),
    .commentZips = detail::int16(1),
    .cleanZips = detail::int16(1),
    .testIntegrity = detail::int16(1),
    .addZeroFile = detail::int16(1),
    .zeroFileName = detail::textField<80>("VoQ"),
    .addAdFile = detail::int16(1),
    .adFileName = detail::textField<80>("VOQ.ADD"),
    .testAnsi = detail::int16(1),
    .deleteInfected = detail::int16(1),
    .testViruses = detail::int16(1),
};

}  // namespace karven
