#pragma once
// The kinds of HP-GL instruction by what the 1983 reading makes of them, for a check that
// gives up that reading where it would draw otherwise than a file of today means.

#include <array>
#include <cstdint>

namespace quilbar {

// What the 1983 reading makes of an HP-GL instruction that is not one of its own: by
// mnemonic, (first letter - 'A') * 26 + (second letter - 'A'), upper case.
enum class Misread : std::uint8_t {
    none,           // skipped without changing the page (pen and speed settings, say)
    always,         // the page differs from what the file means without it
    afterDrawing,   // skipped harmlessly before the first of the eleven commands, not after
};
using MisreadTable = std::array<Misread, 26 * 26>;

// The table's index of an upper-case mnemonic.
constexpr std::size_t MisreadIndex(char first, char second) {
    return static_cast<std::size_t>((first - 'A') * 26 + (second - 'A'));
}

}  // namespace quilbar
