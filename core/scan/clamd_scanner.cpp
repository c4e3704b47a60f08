#include "clamd_scanner.h"

#include <cerrno>
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "clamd_protocol.h"
#include "clamd_socket.h"
#include "engine_scanner.h"
#include "positioned_io.h"

namespace scan {
namespace {

constexpr std::size_t CHUNK_SIZE = 64 * 1024;
constexpr std::size_t ANSWER_LIMIT = 4096;

using Connection = karv::Outcome<ClamdSocket>;

// Returns why the file could not be read. A refused send is left to the
// answer: clamd says why it stopped listening (its size limit) before closing.
std::optional<std::string> streamFile(int file, std::uint64_t offset, ClamdSocket& socket) {
    std::vector<unsigned char> chunk(CHUNK_SIZE);
    for (;;) {
        const long long count = karv::readAt(file, chunk.data(), chunk.size(), offset);
        if (count < 0) return "cannot read: " + std::string(std::strerror(errno));
        const auto header = instreamChunkHeader(static_cast<std::uint32_t>(count));
        if (!socket.sendAll(header.data(), header.size())) return std::nullopt;
        if (count == 0) return std::nullopt;
        if (!socket.sendAll(chunk.data(), static_cast<std::size_t>(count))) return std::nullopt;
        offset += static_cast<std::uint64_t>(count);
    }
}

karv::Outcome<std::string> receiveAnswer(ClamdSocket& socket) {
    std::string answer;
    char byte = 0;
    while (answer.size() < ANSWER_LIMIT) {
        const int count = socket.receiveByte(byte);
        if (count < 0)
            return karv::Outcome<std::string>::failure("lost the connection to clamd: " + ClamdSocket::lastError());
        if (count == 0 || byte == '\0') break;
        answer.push_back(byte);
    }
    return karv::Outcome<std::string>::success(std::move(answer));
}

class ClamdScanner final : public Scanner {
public:
    ClamdScanner(ClamdEndpoint endpoint, std::string_view address, std::unique_ptr<Scanner> inspector,
                 ClamdDelivery delivery)
        : endpoint_(std::move(endpoint)),
          address_(address),
          inspector_(std::move(inspector)),
          passDescriptors_(delivery == ClamdDelivery::descriptors &&
                           endpoint_.kind == ClamdEndpoint::Kind::UnixSocket) {}

    // The look here runs while clamd scans: both read at offsets of their
    // own, so they share the descriptor without disturbing each other.
    // The inspector's thread hands the layers it meets to this one's reader.
    Verdict scan(int fd, std::uint64_t offset, const std::string& name) override {
        auto inspect = [&, reader = currentNestedLayerReader()] {
            const NestedLayers handedOn(reader);
            return inspector_->scan(fd, offset, name);
        };
        std::future<Verdict> inspected;
        try {
            inspected = std::async(std::launch::async, inspect);
        } catch (const std::system_error&) {
            return combine(streamToClamd(fd, offset), inspect());
        }
        Verdict streamed = streamToClamd(fd, offset);
        return combine(std::move(streamed), inspected.get());
    }

    // Empty when clamd answers PING, otherwise why not.
    std::string ping() const {
        karv::Outcome<std::string> answer = ask(CLAMD_PING);
        if (!answer) return answer.error;
        if (*answer.value != CLAMD_PONG) return unreachable("unexpected answer to PING: " + *answer.value);
        return {};
    }

    // The answer to a command that sends nothing else.
    karv::Outcome<std::string> ask(std::string_view command) const {
        Connection connection = ClamdSocket::connect(endpoint_);
        if (!connection) return karv::Outcome<std::string>::failure(unreachable(connection.error));
        ClamdSocket& socket = *connection.value;
        if (!socket.sendAll(command)) return karv::Outcome<std::string>::failure(unreachable(ClamdSocket::lastError()));
        karv::Outcome<std::string> answer = receiveAnswer(socket);
        if (!answer) return karv::Outcome<std::string>::failure(unreachable(answer.error));
        return answer;
    }

private:
    // clamd reads a descriptor from its start: a part further in is streamed.
    Verdict streamToClamd(int fd, std::uint64_t offset) const {
        Connection connection = ClamdSocket::connect(endpoint_);
        if (!connection) return Verdict::notScanned(unreachable(connection.error));
        ClamdSocket& socket = *connection.value;
        if (passDescriptors_ && offset == 0) {
            if (!socket.sendDescriptor(fd)) return Verdict::notScanned(unreachable(ClamdSocket::lastError()));
        } else {
            if (!socket.sendAll(CLAMD_INSTREAM)) return Verdict::notScanned(unreachable(ClamdSocket::lastError()));
            if (std::optional<std::string> readError = streamFile(fd, offset, socket))
                return Verdict::notScanned(*readError);
        }
        karv::Outcome<std::string> answer = receiveAnswer(socket);
        if (!answer) return Verdict::notScanned(answer.error);
        return interpretInstreamAnswer(*answer.value);
    }

    std::string unreachable(const std::string& reason) const {
        return "cannot reach clamd at " + address_ + ": " + reason;
    }

    ClamdEndpoint endpoint_;
    std::string address_;
    std::unique_ptr<Scanner> inspector_;
    bool passDescriptors_;
};

}  // namespace

karv::Outcome<std::unique_ptr<Scanner>> connectClamd(std::string_view address, std::unique_ptr<Scanner> inspector,
                                                     ClamdDelivery delivery) {
    using ScannerSetup = karv::Outcome<std::unique_ptr<Scanner>>;
    karv::Outcome<ClamdEndpoint> endpoint = parseClamdEndpoint(address);
    if (!endpoint) return ScannerSetup::failure(endpoint.error);
    auto scanner = std::make_unique<ClamdScanner>(std::move(*endpoint.value), address, std::move(inspector), delivery);
    if (std::string reason = scanner->ping(); !reason.empty()) return ScannerSetup::failure(reason);
    return ScannerSetup::success(std::move(scanner));
}

karv::Outcome<std::string> clamdVersion(std::string_view address) {
    karv::Outcome<ClamdEndpoint> endpoint = parseClamdEndpoint(address);
    if (!endpoint) return karv::Outcome<std::string>::failure(endpoint.error);
    // Asking scans nothing: no inspector.
    return ClamdScanner(std::move(*endpoint.value), address, nullptr, ClamdDelivery::stream).ask(CLAMD_VERSION);
}

karv::Outcome<unsigned> clamdThreads(std::string_view address) {
    karv::Outcome<ClamdEndpoint> endpoint = parseClamdEndpoint(address);
    if (!endpoint) return karv::Outcome<unsigned>::failure(endpoint.error);
    karv::Outcome<std::string> stats =
        ClamdScanner(std::move(*endpoint.value), address, nullptr, ClamdDelivery::stream).ask(CLAMD_STATS);
    if (!stats) return karv::Outcome<unsigned>::failure(stats.error);
    if (std::optional<unsigned> threads = maxThreadsInStats(*stats.value))
        return karv::Outcome<unsigned>::success(*threads);
    return karv::Outcome<unsigned>::failure("clamd at " + std::string(address) + " told no thread count");
}

}  // namespace scan
