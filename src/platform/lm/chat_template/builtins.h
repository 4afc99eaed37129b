#pragma once

#include "platform/lm/chat_template/value.h"

#include <string>

namespace vantorel::lm::jinja {

// Raises ChatTemplateError("Chat template line N: message").
[[noreturn]] void raise(int line, const std::string& message);

bool hasFilter(const std::string& name);
bool hasTest(const std::string& name);
Value applyFilter(const std::string& name, const Value& subject, Arguments& args, int line);
bool applyTest(const std::string& name, const Value& subject, Arguments& args, int line);

// value.name: for mappings the dict methods (items, keys, values, get) first, then the item;
// string methods; namespace attributes. Missing: undefined. On undefined: an error.
Value getAttribute(const Value& object, const std::string& name, int line);
// value[key]: items of mappings, indexes of lists and strings (negative from the end).
Value getItem(const Value& object, const Value& key, int line);
// value[start:stop:step] with Python's rules.
Value slice(const Value& object, const Value& start, const Value& stop, const Value& step, int line);

// The items a for loop visits: list elements, mapping keys, string characters; none for
// undefined.
List iterate(const Value& value, int line);
// Python's len().
std::int64_t length(const Value& value, int line);
// Python's `a in b`.
bool contains(const Value& container, const Value& item, int line);
// Python's a < b for numbers and strings.
bool lessThan(const Value& a, const Value& b, int line);

}  // namespace vantorel::lm::jinja
