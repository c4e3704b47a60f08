#pragma once
// The ZIP file format's fixed numbers: record signatures and sizes, the
// Zip64 extra field and the "see the Zip64 extra" markers, the flags that
// change what is extracted. Shared by every reader of raw archive bytes.
#include <cstddef>
#include <cstdint>

namespace archive {

inline constexpr uint32_t LOCAL_SIGNATURE = 0x04034b50;
inline constexpr uint32_t CENTRAL_SIGNATURE = 0x02014b50;
inline constexpr uint32_t END_SIGNATURE = 0x06054b50;
inline constexpr uint32_t ZIP64_END_SIGNATURE = 0x06064b50;
inline constexpr uint32_t ZIP64_LOCATOR_SIGNATURE = 0x07064b50;
inline constexpr uint32_t DESCRIPTOR_SIGNATURE = 0x08074b50;
inline constexpr uint32_t OLD_SPANNING_MARKER = 0x30304b50;  // "PK00"

inline constexpr size_t LOCAL_SIZE = 30;
inline constexpr size_t CENTRAL_SIZE = 46;
inline constexpr size_t END_SIZE = 22;
inline constexpr size_t LOCATOR_SIZE = 20;
inline constexpr size_t ZIP64_END_SIZE = 56;

inline constexpr uint16_t ZIP64_EXTRA = 0x0001;
inline constexpr uint32_t MAX32 = 0xFFFFFFFF;
inline constexpr uint16_t MAX16 = 0xFFFF;

inline constexpr uint16_t ENCRYPTED_FLAG = 0x0001;
inline constexpr uint16_t DESCRIPTOR_FLAG = 0x0008;
inline constexpr uint16_t STRONG_ENCRYPTION_FLAG = 0x0040;

}  // namespace archive
