#include "app/settings/passphrase_strength.h"

#include <zxcvbn.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "platform/crypto/random.h"
#include "platform/foundation/secret_bytes.h"
#include "platform/foundation/text.h"

namespace vantorel::app {

namespace {

constexpr std::string_view kKeyAlphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";  // 31 symbols

}  // namespace

int passphraseScore(std::string_view utf8) {
  // zxcvbn reads a C string: a copy that is wiped when it goes (its own working copies are beyond
  // reach). It judges the text up to a zero byte, never more than there is.
  const SecretBytes text(utf8);
  const double bits = ZxcvbnMatch(text.view().data(), nullptr, nullptr);
  const double log10Guesses = bits * std::log10(2.0);
  if (log10Guesses < 3) return 0;
  if (log10Guesses < 6) return 1;
  if (log10Guesses < 8) return 2;
  if (log10Guesses < 10) return 3;
  return 4;
}

PassphraseStrength estimatePassphraseStrength(std::string_view utf8) {
  if (text::graphemeCount(utf8) < kMinimumNewPassphraseCharacters) return PassphraseStrength::tooShort;
  const int score = passphraseScore(utf8);
  if (score < kMinimumPassphraseScore) return PassphraseStrength::weak;
  return score == kMinimumPassphraseScore ? PassphraseStrength::fair : PassphraseStrength::strong;
}

SecretBytes generateRecoveryKey() {
  constexpr std::size_t kGroups = 6, kGroupLength = 5;
  SecretBytes key = SecretBytes::zeroed(kGroups * kGroupLength + kGroups - 1);
  const std::span<std::uint8_t> out = key.mutableBytes();
  std::vector<std::uint8_t> random(1);
  std::size_t at = 0;
  for (std::size_t group = 0; group < kGroups; ++group) {
    if (group > 0) out[at++] = '-';
    for (std::size_t i = 0; i < kGroupLength;) {
      if (crypto::fillRandomBytes(random) != 0) throw std::runtime_error("The secure random generator failed.");
      // Rejection keeps every symbol equally likely: 248 = 8 * 31.
      if (random[0] >= 248) continue;
      out[at++] = static_cast<std::uint8_t>(kKeyAlphabet[random[0] % kKeyAlphabet.size()]);
      ++i;
    }
  }
  wipeMemory(random.data(), random.size());
  return key;
}

}  // namespace vantorel::app
