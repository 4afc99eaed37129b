#pragma once

#include <QString>

namespace vantorel::app {

// The shortest password the account forms accept, in user-perceived characters.
inline constexpr int kMinimumPasswordLength = 6;

// The number of user-perceived characters (grapheme clusters) of `text`: "é" typed as e and a
// combining accent counts once, as does a flag or a family emoji.
int userPerceivedLength(const QString& text);

}  // namespace vantorel::app
