// The strength rule for new recovery passphrases against what an offline guesser tries first, and
// the generated recovery keys the sheet offers.
#include "app/settings/passphrase_strength.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace vantorel::app {
namespace {

TEST(PassphraseStrength, CommonPasswordsWalksNamesAndDatesOfTwelveOrMoreAreRefused) {
  // Each long enough for the length rule and with three or four kinds of character, as the
  // rule that counted kinds wanted; each among the first things a guesser tries.
  const char* const refused[] = {
      // Common passwords with the usual additions.
      "Password1234", "Summer2024!!", "P@ssw0rd2024", "Qwerty123456", "iloveyou2020", "Welcome12345",
      "monkey123456", "Football2023", "Letmein12345", "Princess1234", "Dragon123456!", "Sunshine2022",
      "Baseball1234", "Superman1234", "Trustno1Trustno1", "Passw0rd!234", "Admin123456!", "abc123abc123",
      // Keyboard walks and sequences.
      "qazwsxedcrfv", "asdfghjkl123", "1qaz2wsx3edc", "zxcvbnm12345", "qwertyuiop12",
      "123456789012", "abcdefghijkl", "aaaaaaaaaaaa",
      // Names and dates.
      "Michael19850412", "Jennifer1990!", "December2023", "Jessica2001!!", "Robert01011980", "Ashley12345!",
      "Charlie2015!!",
  };
  for (const char* password : refused) {
    SCOPED_TRACE(password);
    EXPECT_LT(passphraseScore(password), kMinimumPassphraseScore);
    EXPECT_EQ(estimatePassphraseStrength(password), PassphraseStrength::weak);
  }
}

TEST(PassphraseStrength, LengthComesFirstAndUnrelatedWordsPass) {
  EXPECT_EQ(estimatePassphraseStrength("zQ8#fL2!pW9"), PassphraseStrength::tooShort) << "eleven characters";
  EXPECT_EQ(estimatePassphraseStrength(""), PassphraseStrength::tooShort);
  EXPECT_EQ(estimatePassphraseStrength("typed before"), PassphraseStrength::fair);
  EXPECT_EQ(estimatePassphraseStrength("quiet otter lamp"), PassphraseStrength::strong);
  EXPECT_EQ(estimatePassphraseStrength("Tide charts, 4 rusty bikes & a gull"), PassphraseStrength::strong);
}

TEST(PassphraseStrength, GeneratedRecoveryKeysAreStrongAndEachDrawnAfresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 500; ++i) {
    const SecretBytes key = generateRecoveryKey();
    const std::string text(key.view());
    SCOPED_TRACE(text);
    ASSERT_EQ(text.size(), 35u);
    for (std::size_t at = 0; at < text.size(); ++at) {
      if (at % 6 == 5) {
        ASSERT_EQ(text[at], '-');
      } else {
        ASSERT_NE(std::string_view("ABCDEFGHJKMNPQRSTUVWXYZ23456789").find(text[at]), std::string_view::npos);
      }
    }
    EXPECT_EQ(estimatePassphraseStrength(key.view()), PassphraseStrength::strong);
    EXPECT_TRUE(seen.insert(text).second);
  }
}

}  // namespace
}  // namespace vantorel::app
