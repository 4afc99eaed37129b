#include "app/settings/passphrase_strength.h"

#include <cmath>
#include <map>
#include <stdexcept>
#include <vector>

#include "platform/crypto/random.h"
#include "platform/foundation/text.h"

namespace vantorel::app {

namespace {

constexpr std::string_view kKeyAlphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";  // 31 symbols

}  // namespace

double passphraseEntropyBits(std::string_view utf8) {
  const std::vector<std::string> characters = text::graphemes(utf8);
  bool lower = false, upper = false, digit = false, symbol = false, other = false;
  std::map<std::string, int> uses;
  double counted = 0;
  for (const std::string& c : characters) {
    if (++uses[c] > 2) continue;
    counted += 1;
    const unsigned char first = static_cast<unsigned char>(c.front());
    if (c.size() > 1 || first >= 0x80) {
      other = true;
    } else if (first >= 'a' && first <= 'z') {
      lower = true;
    } else if (first >= 'A' && first <= 'Z') {
      upper = true;
    } else if (first >= '0' && first <= '9') {
      digit = true;
    } else {
      symbol = true;
    }
  }
  double alphabet = (lower ? 26 : 0) + (upper ? 26 : 0) + (digit ? 10 : 0) + (symbol ? 33 : 0) + (other ? 100 : 0);
  if (alphabet < 2) alphabet = 2;
  // A character used a second time is worth half of a fresh one.
  double distinct = static_cast<double>(uses.size());
  return (distinct + (counted - distinct) / 2) * std::log2(alphabet);
}

PassphraseStrength estimatePassphraseStrength(std::string_view utf8) {
  if (text::graphemeCount(utf8) < kMinimumNewPassphraseCharacters) return PassphraseStrength::tooShort;
  const double bits = passphraseEntropyBits(utf8);
  if (bits < 45) return PassphraseStrength::weak;
  if (bits < 70) return PassphraseStrength::fair;
  return PassphraseStrength::strong;
}

std::string generateRecoveryKey() {
  std::string key;
  std::vector<std::uint8_t> random(1);
  for (int group = 0; group < 6; ++group) {
    if (group > 0) key += '-';
    for (int i = 0; i < 5;) {
      if (crypto::fillRandomBytes(random) != 0) throw std::runtime_error("The secure random generator failed.");
      // Rejection keeps every symbol equally likely: 248 = 8 * 31.
      if (random[0] >= 248) continue;
      key += kKeyAlphabet[random[0] % kKeyAlphabet.size()];
      ++i;
    }
  }
  return key;
}

}  // namespace vantorel::app
