#pragma once
// How KARVEN knows that a status comes from one of our own tools, whose
// extra answers (tool_statuses.h) it may then read as such. Every program it
// starts is handed the writing end of a pipe, named in the environment with
// a secret: STATUS_CHANNEL_VARIABLE=FD:SECRET. Our tools write
// "SECRET STATUS\n" to it as they exit; any other program leaves it alone,
// and its every status but 0 is then the failure it always was. An answer
// only ever turns a failure into one that keeps the upload, never into a
// pass, so even a forged one lets nothing through.
#include <string>
#include <string_view>

#include "unique_fd.h"

namespace karv {

inline constexpr std::string_view STATUS_CHANNEL_VARIABLE = "KARVEN_STATUS_CHANNEL";

// The line a tool that was handed secret writes for status.
inline std::string statusAnswer(std::string_view secret, int status) {
    return std::string(secret) + " " + std::to_string(status) + "\n";
}

// A tool's end of the channel, taken at its start: out of the environment and
// closed on exec, so that no program the tool starts in turn gets it.
class StatusChannel {
public:
    static StatusChannel take() noexcept;
    // A library may end the program itself before it answers (libarchive
    // calls exit() when an allocation fails), with a status of its own
    // choosing that would read as ours. From now until answer(), such an
    // end says so on stderr and ends with `status`, told on the channel.
    void answerAnyEarlyExit(const char* program, int status) noexcept;
    // Tells status on the channel, when one was handed over; returns it.
    int answer(int status) noexcept;

private:
    UniqueFd fd_;
    std::string secret_;
};

}  // namespace karv
