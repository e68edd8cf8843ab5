// Standard Base64 (A-Z a-z 0-9 + /) padded with "=" to a multiple of four characters.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kestrova {

std::string base64_encode(std::span<const std::uint8_t> bytes);

}  // namespace kestrova
