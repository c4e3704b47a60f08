#pragma once
// One connection to clamd over the system's sockets: a unix socket or TCP
// on Linux (clamd_socket.cpp), TCP through Winsock on Windows
// (clamd_socket_win32.cpp). A hung clamd must not hang the upload for ever:
// every call gives up after a while.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "clamd_protocol.h"
#include "outcome.h"

namespace scan {

class ClamdSocket {
public:
    static karv::Outcome<ClamdSocket> connect(const ClamdEndpoint& endpoint);
    ClamdSocket(ClamdSocket&& other) noexcept;
    ClamdSocket& operator=(ClamdSocket&&) = delete;
    ClamdSocket(const ClamdSocket&) = delete;
    ~ClamdSocket();

    bool sendAll(const void* data, std::size_t size) noexcept;
    bool sendAll(std::string_view text) noexcept { return sendAll(text.data(), text.size()); }
    // 1 for a byte, 0 at the end of the answer, -1 when the connection failed.
    int receiveByte(char& byte) noexcept;
    // The command FILDES, then the open file itself, which clamd then reads:
    // over a unix socket only.
    bool sendDescriptor(int file) noexcept;

    // Why the last call on this thread failed.
    static std::string lastError();

private:
    explicit ClamdSocket(std::intptr_t handle) noexcept : handle_(handle) {}
    std::intptr_t handle_;  // a descriptor, or Winsock's SOCKET
};

}  // namespace scan
