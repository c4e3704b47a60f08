#include "seven_zip.h"

#include <lzma.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace scan {
namespace {

// Property IDs of the header.
enum : std::uint64_t {
    END = 0x00,
    HEADER = 0x01,
    ARCHIVE_PROPERTIES = 0x02,
    ADDITIONAL_STREAMS = 0x03,
    MAIN_STREAMS = 0x04,
    PACK_INFO = 0x06,
    UNPACK_INFO = 0x07,
    SUBSTREAMS_INFO = 0x08,
    SIZE = 0x09,
    CRC = 0x0A,
    FOLDER = 0x0B,
    UNPACK_SIZE = 0x0C,
    ENCODED_HEADER = 0x17,
};

// Method IDs.
enum : std::uint64_t {
    COPY = 0x00,
    LZMA2 = 0x21,
    LZMA = 0x030101,
    PPMD = 0x030401,
    BCJ = 0x03030103,
    BCJ2 = 0x0303011B,
    ARM = 0x03030501,
    AES = 0x06F10701,
};

constexpr std::size_t SIGNATURE_HEADER = 32;
// More coders or folders than this is no archive 7-Zip wrote.
constexpr std::uint64_t MOST_CODERS = 64;
constexpr std::uint64_t MOST_FOLDERS = 1u << 20;
// A packed header larger than this is not unpacked here.
constexpr std::uint64_t LARGEST_HEADER = 16u << 20;

struct Coder {
    std::uint64_t method = 0;
    std::uint64_t inputs = 1;
    std::uint64_t outputs = 1;
    std::vector<std::uint8_t> properties;
};

struct BindPair {
    std::uint64_t input = 0;
    std::uint64_t output = 0;
};

struct Folder {
    std::vector<Coder> coders;
    std::vector<BindPair> bindPairs;
    std::vector<std::uint64_t> packStreams;
    std::vector<std::uint64_t> unpackSizes;
};

struct StreamsInfo {
    std::uint64_t packPosition = 0;
    std::vector<std::uint64_t> packSizes;
    std::vector<Folder> folders;
};

// Reads the header's bytes; any read past the end fails the whole parse.
class Reader {
public:
    explicit Reader(Bytes bytes) noexcept : bytes_(bytes) {}

    bool ok() const noexcept { return ok_; }
    void fail() noexcept { ok_ = false; }

    std::uint8_t byte() noexcept {
        if (at_ >= bytes_.size()) {
            ok_ = false;
            return 0;
        }
        return bytes_[at_++];
    }

    // 7-Zip's numbers: the leading one bits of the first byte count the
    // little-endian bytes that follow; its other bits are the top.
    std::uint64_t number() noexcept {
        const std::uint8_t first = byte();
        std::uint64_t value = 0;
        std::uint8_t mask = 0x80;
        for (int i = 0; i < 8; ++i, mask >>= 1) {
            if ((first & mask) == 0) return value | (std::uint64_t{first & (mask - 1u)} << (8 * i));
            value |= std::uint64_t{byte()} << (8 * i);
        }
        return value;
    }

    void skip(std::uint64_t count) noexcept {
        if (count > bytes_.size() - at_)
            ok_ = false;
        else
            at_ += count;
    }

    std::vector<std::uint8_t> take(std::uint64_t count) {
        if (count > bytes_.size() - at_) {
            ok_ = false;
            return {};
        }
        std::vector<std::uint8_t> taken(bytes_.begin() + at_, bytes_.begin() + at_ + count);
        at_ += count;
        return taken;
    }

private:
    Bytes bytes_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

void skipDigests(Reader& reader, std::uint64_t count) {
    std::uint64_t defined = count;
    if (reader.byte() == 0) {
        defined = 0;
        for (std::uint64_t i = 0; i < count; i += 8) {
            const std::uint8_t bits = reader.byte();
            for (int bit = 0; bit < 8 && i + bit < count; ++bit) defined += (bits >> (7 - bit)) & 1;
        }
    }
    reader.skip(4 * defined);
}

void readPackInfo(Reader& reader, StreamsInfo& info) {
    info.packPosition = reader.number();
    const std::uint64_t streams = reader.number();
    if (streams > MOST_FOLDERS) return reader.fail();
    for (std::uint64_t property = reader.number(); reader.ok() && property != END; property = reader.number()) {
        if (property == SIZE)
            for (std::uint64_t i = 0; i < streams && reader.ok(); ++i) info.packSizes.push_back(reader.number());
        else if (property == CRC)
            skipDigests(reader, streams);
        else
            return reader.fail();
    }
}

Folder readFolder(Reader& reader) {
    Folder folder;
    const std::uint64_t coders = reader.number();
    if (coders == 0 || coders > MOST_CODERS) {
        reader.fail();
        return folder;
    }
    std::uint64_t inputs = 0, outputs = 0;
    for (std::uint64_t i = 0; i < coders && reader.ok(); ++i) {
        Coder coder;
        const std::uint8_t flags = reader.byte();
        for (unsigned b = 0; b < (flags & 0x0Fu); ++b) coder.method = (coder.method << 8) | reader.byte();
        if (flags & 0x10) {
            coder.inputs = reader.number();
            coder.outputs = reader.number();
        }
        if (flags & 0x20) coder.properties = reader.take(reader.number());
        if ((flags & 0x80) || coder.inputs > MOST_CODERS || coder.outputs > MOST_CODERS) reader.fail();
        inputs += coder.inputs;
        outputs += coder.outputs;
        folder.coders.push_back(std::move(coder));
    }
    // Every count below is bounded by the coders' own, each at most 64.
    if (!reader.ok() || outputs == 0 || outputs - 1 > inputs) {
        reader.fail();
        return folder;
    }
    for (std::uint64_t i = 0; i + 1 < outputs; ++i) folder.bindPairs.push_back({reader.number(), reader.number()});
    const std::uint64_t packStreams = inputs - folder.bindPairs.size();
    if (packStreams == 1) {
        for (std::uint64_t input = 0; input < inputs; ++input) {
            bool bound = false;
            for (const BindPair& pair : folder.bindPairs) bound = bound || pair.input == input;
            if (!bound) {
                folder.packStreams.push_back(input);
                break;
            }
        }
    } else {
        for (std::uint64_t i = 0; i < packStreams; ++i) folder.packStreams.push_back(reader.number());
    }
    folder.unpackSizes.resize(outputs);
    return folder;
}

void readUnpackInfo(Reader& reader, StreamsInfo& info) {
    if (reader.number() != FOLDER) return reader.fail();
    const std::uint64_t folders = reader.number();
    if (folders > MOST_FOLDERS || reader.byte() != 0) return reader.fail();  // folders kept elsewhere: not 7-Zip's
    for (std::uint64_t i = 0; i < folders && reader.ok(); ++i) info.folders.push_back(readFolder(reader));
    if (reader.number() != UNPACK_SIZE) return reader.fail();
    for (Folder& folder : info.folders)
        for (std::uint64_t& size : folder.unpackSizes) size = reader.number();
    for (std::uint64_t property = reader.number(); reader.ok() && property != END; property = reader.number()) {
        if (property != CRC) return reader.fail();
        skipDigests(reader, info.folders.size());
    }
}

// Up to the folders: what follows them says nothing of the methods.
StreamsInfo readStreamsInfo(Reader& reader) {
    StreamsInfo info;
    for (std::uint64_t property = reader.number(); reader.ok(); property = reader.number()) {
        if (property == PACK_INFO)
            readPackInfo(reader, info);
        else if (property == UNPACK_INFO)
            readUnpackInfo(reader, info);
        else if (property == SUBSTREAMS_INFO || property == END)
            break;
        else
            reader.fail();
    }
    return info;
}

bool isMainMethod(const Coder& coder) noexcept {
    const bool main = coder.method == COPY || coder.method == LZMA || coder.method == LZMA2 || coder.method == PPMD;
    return main && coder.inputs == 1 && coder.outputs == 1;
}

bool pairIs(const Folder& folder, std::size_t index, std::uint64_t input, std::uint64_t output) noexcept {
    return folder.bindPairs[index].input == input && folder.bindPairs[index].output == output;
}

// The folders libclamav's decoder takes: one main method; a main method
// with the x86 or ARM branch filter; or x86 BCJ2 over three main methods,
// laid out as 7-Zip lays them out.
bool engineDecodes(const Folder& folder) noexcept {
    const auto& coders = folder.coders;
    if (coders.empty() || !isMainMethod(coders[0])) return false;
    if (coders.size() == 1) return folder.packStreams == std::vector<std::uint64_t>{0} && folder.bindPairs.empty();
    if (coders.size() == 2)
        return (coders[1].method == BCJ || coders[1].method == ARM) && coders[1].inputs == 1 &&
               coders[1].outputs == 1 && folder.packStreams == std::vector<std::uint64_t>{0} &&
               folder.bindPairs.size() == 1 && pairIs(folder, 0, 1, 0);
    if (coders.size() == 4)
        return isMainMethod(coders[1]) && isMainMethod(coders[2]) && coders[3].method == BCJ2 &&
               coders[3].inputs == 4 && coders[3].outputs == 1 &&
               folder.packStreams == std::vector<std::uint64_t>{2, 6, 1, 0} && folder.bindPairs.size() == 3 &&
               pairIs(folder, 0, 5, 0) && pairIs(folder, 1, 4, 1) && pairIs(folder, 2, 3, 2);
    return false;
}

std::string methodName(std::uint64_t method) {
    constexpr std::array<std::pair<std::uint64_t, const char*>, 10> NAMES{{
        {0x040202, "BZip2"},
        {0x040108, "Deflate"},
        {0x040109, "Deflate64"},
        {0x03, "Delta"},
        {0x03030205, "PPC"},
        {0x03030401, "IA64"},
        {0x03030701, "ARMT"},
        {0x03030805, "SPARC"},
        {0x0A, "ARM64"},
        {0x04F71101, "Zstandard"},
    }};
    for (const auto& [id, name] : NAMES)
        if (id == method) return name;
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string hex;
    do hex.insert(hex.begin(), HEX[method & 0xF]);
    while (method >>= 4);
    return "0x" + hex;
}

std::optional<std::string> unreadableFolder(const std::vector<Folder>& folders) {
    for (const Folder& folder : folders) {
        if (engineDecodes(folder)) continue;
        for (const Coder& coder : folder.coders)
            if (coder.method == AES) return "encrypted";
        for (const Coder& coder : folder.coders)
            if (coder.method != COPY && coder.method != LZMA && coder.method != LZMA2 && coder.method != PPMD &&
                coder.method != BCJ && coder.method != BCJ2 && coder.method != ARM)
                return "compression method " + methodName(coder.method) + " cannot be read";
        return "a 7-Zip folder its decoder cannot take";
    }
    return std::nullopt;
}

// The packed header, as 7-Zip writes it: one folder of one LZMA, LZMA2 or
// copy coder. Nothing for any other.
std::optional<std::vector<std::uint8_t>> unpackHeader(Bytes archive, const StreamsInfo& info) {
    if (info.folders.size() != 1 || info.packSizes.empty() || info.folders[0].coders.size() != 1 ||
        info.folders[0].unpackSizes.empty())
        return std::nullopt;
    const Coder& coder = info.folders[0].coders[0];
    const std::uint64_t packed = info.packSizes[0], unpacked = info.folders[0].unpackSizes[0];
    const std::uint64_t start = SIGNATURE_HEADER + info.packPosition;
    if (unpacked > LARGEST_HEADER || start > archive.size() || packed > archive.size() - start) return std::nullopt;
    const Bytes source = archive.subspan(start, packed);
    if (coder.method == COPY) return std::vector<std::uint8_t>(source.begin(), source.end());

    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (coder.method == LZMA2)
        filters[0].id = LZMA_FILTER_LZMA2;
    else if (coder.method != LZMA)
        return std::nullopt;
    if (lzma_properties_decode(&filters[0], nullptr, coder.properties.data(), coder.properties.size()) != LZMA_OK)
        return std::nullopt;
    // The dictionary the properties ask for is allocated whole; no match
    // can reach further back than the header is long.
    auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
    options->dict_size = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(options->dict_size, std::max<std::uint64_t>(unpacked, LZMA_DICT_SIZE_MIN)));
    lzma_stream stream = LZMA_STREAM_INIT;
    const lzma_ret started = lzma_raw_decoder(&stream, filters);
    free(filters[0].options);
    if (started != LZMA_OK) return std::nullopt;
    std::vector<std::uint8_t> header(unpacked);
    stream.next_in = source.data();
    stream.avail_in = source.size();
    stream.next_out = header.data();
    stream.avail_out = header.size();
    lzma_ret status = LZMA_OK;
    while (status == LZMA_OK && stream.avail_out > 0) status = lzma_code(&stream, LZMA_FINISH);
    const bool whole = stream.avail_out == 0;
    lzma_end(&stream);
    if (!whole) return std::nullopt;
    return header;
}

std::optional<std::string> unreadableInHeader(Reader& reader) {
    for (std::uint64_t property = reader.number(); reader.ok(); property = reader.number()) {
        if (property == ARCHIVE_PROPERTIES) {
            for (std::uint64_t type = reader.number(); reader.ok() && type != END; type = reader.number())
                reader.skip(reader.number());
        } else if (property == ADDITIONAL_STREAMS) {
            readStreamsInfo(reader);
        } else if (property == MAIN_STREAMS) {
            const StreamsInfo info = readStreamsInfo(reader);
            return reader.ok() ? unreadableFolder(info.folders) : std::nullopt;
        } else {
            break;
        }
    }
    return std::nullopt;
}

std::uint64_t le64(Bytes bytes, std::size_t at) noexcept {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[at + static_cast<std::size_t>(i)];
    return value;
}

}  // namespace

std::optional<std::string> sevenZipUnreadablePart(Bytes archive) {
    if (archive.size() < SIGNATURE_HEADER) return std::nullopt;
    const std::uint64_t offset = le64(archive, 12), size = le64(archive, 20);
    if (offset > archive.size() - SIGNATURE_HEADER || size > archive.size() - SIGNATURE_HEADER - offset)
        return std::nullopt;
    Reader reader(archive.subspan(SIGNATURE_HEADER + offset, size));
    const std::uint64_t first = reader.number();
    if (first == HEADER) return unreadableInHeader(reader);
    if (first != ENCODED_HEADER) return std::nullopt;
    const StreamsInfo packing = readStreamsInfo(reader);
    if (!reader.ok()) return std::nullopt;
    // A header the engine cannot unpack hides the whole archive from it.
    if (std::optional<std::string> reason = unreadableFolder(packing.folders)) return reason;
    const std::optional<std::vector<std::uint8_t>> header = unpackHeader(archive, packing);
    if (!header) return std::nullopt;
    Reader inner{Bytes(*header)};
    if (inner.number() != HEADER) return std::nullopt;
    return unreadableInHeader(inner);
}

}  // namespace scan
