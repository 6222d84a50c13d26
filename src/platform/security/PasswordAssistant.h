#pragma once

#include <cstddef>
#include <string>

/// Suggests passwords for new accounts. Thread-safe.
namespace portavo::passwordAssistant {

/// Of `length` characters from a cryptographic random source: letters and digits, without the
/// ones that are easily mistaken for each other when read aloud or noted down (0 O o, 1 l I).
std::string suggest(std::size_t length);

} // namespace portavo::passwordAssistant
