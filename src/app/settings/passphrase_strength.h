#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantorel::app {

// How hard a recovery passphrase is to guess by someone who holds its escrow and can try
// passphrases offline. The estimate counts user-perceived characters, discounts repeats (a
// character beyond its second use adds nothing) and takes the alphabet from the kinds present.
enum class PassphraseStrength { tooShort, weak, fair, strong };

inline constexpr std::size_t kMinimumNewPassphraseCharacters = 12;

PassphraseStrength estimatePassphraseStrength(std::string_view utf8);
// The estimate in bits, as estimatePassphraseStrength sees it.
double passphraseEntropyBits(std::string_view utf8);

// A random recovery key of about 148 bits: six groups of five characters of an alphabet without look-alikes
// (no 0/O, 1/I/L), joined by "-".
std::string generateRecoveryKey();

}  // namespace vantorel::app
