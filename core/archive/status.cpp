#include "status.h"

#include <cstring>

namespace archive {

Status systemFailure(std::string_view what, int errorNumber) {
    return Status::failure(std::string{what} + ": " + std::strerror(errorNumber));
}

}  // namespace archive
