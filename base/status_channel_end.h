#pragma once
// The system's side of a tool's end of the status channel: what the number
// in the variable names, checked and made this process's alone.
#include <string_view>

namespace karv {

// A descriptor for the pipe `number` names, kept from any program this one
// starts; -1 unless it is a pipe handed over beside the standard streams.
int channelDescriptorOf(std::string_view number) noexcept;

// Takes the variable out of the environment that programs started later get.
void forgetChannelVariable() noexcept;

}  // namespace karv
