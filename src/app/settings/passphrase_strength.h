#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/foundation/secret_bytes.h"

namespace vantorel::app {

// How hard a recovery passphrase is to guess by someone who holds its escrow and can try
// passphrases offline. zxcvbn estimates the guesses with its dictionaries (common passwords,
// names, words), keyboard walks, sequences, repeats and dates, the patterns a guesser tries
// first; its score (0 to 4) below kMinimumPassphraseScore is weak, 3 fair and 4 strong.
enum class PassphraseStrength { tooShort, weak, fair, strong };

inline constexpr std::size_t kMinimumNewPassphraseCharacters = 12;
inline constexpr int kMinimumPassphraseScore = 3;

PassphraseStrength estimatePassphraseStrength(std::string_view utf8);
// zxcvbn's score: 0 to 4 as the guesses reach 10^3, 10^6, 10^8 and 10^10.
int passphraseScore(std::string_view utf8);

// A random recovery key of about 148 bits: six groups of five characters of an alphabet without look-alikes
// (no 0/O, 1/I/L), joined by "-".
SecretBytes generateRecoveryKey();

}  // namespace vantorel::app
