#pragma once
// What a clamd.conf says that the scanner needs: where that clamd listens,
// where its signatures are, and how far its scan goes.
#include <optional>
#include <string>
#include <string_view>

#include "scan_limits.h"

namespace scan {

struct ClamdConf {
    std::string localSocket;        // empty when the file names none
    std::string databaseDirectory;  // empty: clamd's built-in one
    ScanLimits limits;              // clamd's own defaults where the file says nothing
    std::string tcpSocket;          // its TCP port; empty when it listens on none
    std::string tcpAddress;         // where that port is; empty: every address
    friend bool operator==(const ClamdConf&, const ClamdConf&) = default;
};

// Options as clamd reads them: one per line, "Name value", # for comments,
// the first of a name counting. Sizes take K or M (1024-based); a size of
// 0 is 4 GiB to clamd, a count of 0 no limit, which leaves the default.
ClamdConf parseClamdConf(std::string_view text);

// Empty when the file cannot be read.
std::optional<ClamdConf> readClamdConf(const std::string& path);

// The lower of each: a scan through that clamd looks no further than it does.
ScanLimits tighterLimits(const ScanLimits& ours, const ScanLimits& clamds);

// The same file or folder, by whatever path.
bool samePlace(const std::string& one, const std::string& other);

// The system's clamd, as the clamd.conf named (else the system's own) tells
// of it: on Linux Debian's clamav-daemon at its LocalSocket, on Windows
// ClamAV's clamd at its TCPSocket (clamd_place.cpp, clamd_place_win32.cpp).
struct SystemClamd {
    std::string confPath;
    std::optional<ClamdConf> conf;  // empty when that file cannot be read
    std::string socket;             // its address, or the usual one when the file names none
    std::string socketOption;       // the option of the file that names it: "LocalSocket", "TCPSocket"

    // Its limits are known for a clamd at this address: it is that one.
    bool knownAt(const std::string& address) const { return conf && (address == socket || samePlace(address, socket)); }
    // "clamd at ADDRESS (OPTION of CONF)", for the sysop.
    std::string description() const { return "clamd at " + socket + " (" + socketOption + " of " + confPath + ")"; }
    // Ours, lowered to that clamd's where they are known.
    ScanLimits limitsFor(const ScanLimits& ours) const { return conf ? tighterLimits(ours, conf->limits) : ours; }
};

// confPath empty: the system's clamd.conf.
SystemClamd findSystemClamd(const std::string& confPath);

}  // namespace scan
