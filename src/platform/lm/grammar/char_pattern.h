#pragma once

#include "platform/lm/grammar/grammar.h"

#include <string_view>

namespace vantorel::lm::grammar {

// Compiles a JSON Schema "pattern" (ECMAScript syntax: alternation, groups, classes, \d \w \s,
// quantifiers ? * + {n} {n,} {n,m}, anchors ^ and $ at the ends) into a DFA over a string's
// characters. Without anchors the pattern may match anywhere in the string. Characters a JSON
// string cannot hold unescaped (the quote, the backslash and control characters) are left out.
// Throws GrammarError for syntax outside that set (back references, look-around, ...).
CharDfa compileCharPattern(std::string_view pattern);

}  // namespace vantorel::lm::grammar
