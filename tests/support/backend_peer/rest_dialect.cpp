/*
 * Turns one REST request into a single SQL statement with numbered parameters, or throws
 * DialectError with the status and code to answer. translate branches on the path: a procedure
 * call becomes a function call over a JSON record, while a table path first turns its query into
 * conditions and then into a select, insert, update or delete. One Builder collects the values for
 * the whole statement, filters before a write's body, so a "$n" already written in the text stays
 * right as long as values are appended and never moved.
 */
#include "rest_dialect.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

namespace vantorel::testing {
namespace {

using nlohmann::json;

// Ends the translation by exception, so callers need no return after it and sqlOperator can end on
// it. The defaults fit a malformed query; other refusals pass their own status and code.
[[noreturn]] void refuse(const std::string& message, int status = 400, const std::string& code = "PGRST100") {
  throw DialectError(status, code, message);
}

// PostgreSQL cuts identifiers at 63 bytes, so a longer name could end up meaning another object.
// Capitals are refused too: "name_2" passes, "Name" does not.
bool isName(const std::string& s) {
  if (s.empty() || s.size() > 63) return false;
  if (!(std::islower(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  for (unsigned char c : s) {
    if (!(std::islower(c) || std::isdigit(c) || c == '_')) return false;
  }
  return true;
}

// isName lets no quote character through, so the wrapping needs no escaping. The quotes keep a
// column named like a keyword, such as "order", usable.
std::string ident(const std::string& name) {
  if (!isName(name)) refuse("\"" + name + "\" is not a column or table name");
  return "\"" + name + "\"";
}

// Keeps empty pieces: "a,,b" gives "a", "" and "b", and empty text gives one empty piece. Column
// lists rely on this, since ident then refuses a stray comma.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    if (c == sep) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  out.push_back(cur);
  return out;
}

// An operator outside this list, such as "is" or "in", is refused with 400.
const char* sqlOperator(const std::string& op) {
  if (op == "eq") return "=";
  if (op == "neq") return "<>";
  if (op == "gt") return ">";
  if (op == "gte") return ">=";
  if (op == "lt") return "<";
  if (op == "lte") return "<=";
  refuse("unknown operator \"" + op + "\"");
}

// A value's position in params, counted from 1, is its number in the SQL text.
struct Builder {
  std::vector<std::string> params;
  std::string param(std::string value) {
    params.push_back(std::move(value));
    return "$" + std::to_string(params.size());
  }
  // "t.col <op> $n" for a column and "op.value".
  std::string condition(const std::string& column, const std::string& operatorAndValue) {
    // The first dot ends the operator and later ones belong to the value: column "price" with
    // "gte.1.5" becomes t."price" >= $1 with "1.5" bound. For "eq." an empty string is bound.
    const auto dot = operatorAndValue.find('.');
    if (dot == std::string::npos) refuse("filter \"" + column + "\" has no operator");
    return "t." + ident(column) + " " + sqlOperator(operatorAndValue.substr(0, dot)) + " " +
           param(operatorAndValue.substr(dot + 1));
  }
};

// The logic-tree syntax: "(" item ("," item)* ")", an item "and(...)", "or(...)" or
// "column.op.value", a value bare (up to "," or ")") or double-quoted with backslash escapes.
class LogicParser {
 public:
  // Holds references to the text and the builder, so both must outlive the parser.
  LogicParser(const std::string& text, Builder& b) : s_(text), b_(b) {}

  // Calls item, which calls back here for a nested group, so the SQL brackets follow the
  // request's. With joiner OR, "(a.eq.1,and(b.gt.2,c.lt.3))" gives (t."a" = $1 OR (t."b" > $2 AND
  // t."c" < $3)).
  std::string group(const char* joiner) {
    expect('(');
    std::string out = "(";
    for (bool first = true;; first = false) {
      if (!first) out += std::string(" ") + joiner + " ";
      out += item();
      if (peek() == ',') {
        ++i_;
        continue;
      }
      expect(')');
      return out + ")";
    }
  }
  bool atEnd() const { return i_ == s_.size(); }

 private:
  // Whichever of "." and "(" comes first tells a column from a nested group.
  std::string item() {
    std::string word;
    while (i_ < s_.size() && s_[i_] != '.' && s_[i_] != '(') word.push_back(s_[i_++]);
    if (peek() == '(') {
      if (word == "and") return group("AND");
      if (word == "or") return group("OR");
      refuse("unknown logic operator \"" + word + "\"");
    }
    expect('.');
    std::string op;
    while (i_ < s_.size() && s_[i_] != '.') op.push_back(s_[i_++]);
    expect('.');
    // op holds no dot, so condition splits the rejoined text at the same place even when the value
    // has dots of its own.
    return b_.condition(word, op + "." + value());
  }

  std::string value() {
    std::string out;
    if (peek() == '"') {
      ++i_;
      while (true) {
        if (i_ >= s_.size()) refuse("unterminated quoted value");
        char c = s_[i_++];
        if (c == '"') break;
        // The character after a backslash is taken as it is, so an escaped quote does not end the
        // value.
        if (c == '\\') {
          if (i_ >= s_.size()) refuse("unterminated quoted value");
          c = s_[i_++];
        }
        out.push_back(c);
      }
      return out;
    }
    while (i_ < s_.size() && s_[i_] != ',' && s_[i_] != ')') out.push_back(s_[i_++]);
    return out;
  }

  char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  void expect(char c) {
    if (peek() != c) refuse(std::string("expected \"") + c + "\" in the logic filter");
    ++i_;
  }

  const std::string& s_;
  Builder& b_;
  std::size_t i_ = 0;
};

// The "t." prefix matters in an update's RETURNING, where the record r has columns of the same
// names. Each table statement therefore has to alias its table as t.
std::string columnList(const std::optional<std::string>& select) {
  if (!select || *select == "*") return "t.*";
  std::string out;
  for (const auto& c : split(*select, ',')) out += (out.empty() ? "" : ", ") + ("t." + ident(c));
  return out;
}

// Conflict targets are bare column names in SQL, so they get no "t." prefix.
std::string conflictList(const std::string& text) {
  std::string out;
  for (const auto& c : split(text, ',')) out += (out.empty() ? "" : ", ") + ident(c);
  return out;
}

}  // namespace

// "%2C" becomes ",", while a "%" without two hex digits after it stays as it is, as in "100%". A
// "+" is not turned into a space.
std::string percentDecoded(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() + 0 && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

SqlStatement translate(const std::string& method, const std::string& path, const std::string& query,
                       const std::string& prefer, const std::string& body, const FunctionArguments& arguments) {
  const std::string root = "/rest/v1/";
  if (path.rfind(root, 0) != 0) refuse("not a REST path", 404, "PGRST125");
  Builder b;
  SqlStatement out;
  const bool representation = prefer.find("return=representation") != std::string::npos;

  if (path.rfind(root + "rpc/", 0) == 0) {
    const std::string name = percentDecoded(path.substr(root.size() + 4));
    if (method != "POST") refuse("procedures are called with POST", 405, "PGRST117");
    if (!isName(name)) refuse("no function " + name, 404, "PGRST202");
    const auto args = arguments(name);
    if (!args) {
      refuse("Could not find the function public." + name + " in the schema cache", 404, "PGRST202");
    }
    // With exceptions off, broken JSON parses to a discarded value, which the object check below
    // refuses. An empty body counts as no parameters.
    const json params = body.empty() ? json::object() : json::parse(body, nullptr, false);
    if (!params.is_object()) refuse("the parameters are not a JSON object", 400, "PGRST102");
    std::string call, record;
    for (const auto& [argName, type] : *args) {
      // A parameter the body leaves out is left out of the call, so the function's own default
      // applies. For parameters a integer and b text, the body {"a":1} gives the call "a" := x."a"
      // and the record "a" integer.
      if (!params.contains(argName)) continue;
      call += (call.empty() ? "" : ", ") + ident(argName) + " := x." + ident(argName);
      record += (record.empty() ? "" : ", ") + ident(argName) + " " + type;
    }
    // Without this check a misspelt parameter would be dropped silently and the function would run
    // without it.
    for (const auto& item : params.items()) {
      bool known = false;
      for (const auto& a : *args) known = known || a.first == item.key();
      if (!known) refuse("function public." + name + " has no parameter " + item.key(), 404, "PGRST202");
    }
    out.text = "SELECT to_json(public." + ident(name) + "(" + call + "))::text";
    // Without arguments there is no FROM part and nothing to bind.
    if (!record.empty()) out.text += " FROM json_to_record(" + b.param(params.dump()) + "::json) AS x(" + record + ")";
    out.params = std::move(b.params);
    out.rpc = true;
    out.relation = name;
    return out;
  }

  const std::string table = percentDecoded(path.substr(root.size()));
  if (!isName(table)) refuse("Could not find the table 'public." + table + "' in the schema cache", 404, "PGRST205");
  out.relation = table;
  const std::string qualified = "public." + ident(table);

  std::optional<std::string> select, order, onConflict;
  std::optional<long> limit;
  std::vector<std::string> conditions;
  if (!query.empty()) {
    for (const auto& pair : split(query, '&')) {
      const auto eq = pair.find('=');
      if (eq == std::string::npos) refuse("a query parameter without a value");
      // Decoding comes after the splits at "&" and the first "=", so an encoded "&" or "=" stays
      // inside its value.
      const std::string key = percentDecoded(pair.substr(0, eq));
      const std::string value = percentDecoded(pair.substr(eq + 1));
      if (key == "select") {
        select = value;
      } else if (key == "order") {
        order = value;
      } else if (key == "limit") {
        try {
          limit = std::stol(value);
        } catch (const std::exception&) {
          refuse("limit is not a number");
        }
        if (*limit < 0) refuse("limit is negative");
      } else if (key == "on_conflict") {
        onConflict = value;
      } else if (key == "or" || key == "and") {
        LogicParser parser(value, b);
        conditions.push_back(parser.group(key == "or" ? "OR" : "AND"));
        // group stops at its closing bracket, so anything left over has to be refused here or it
        // would be ignored.
        if (!parser.atEnd()) refuse("text after the logic filter");
      } else {
        conditions.push_back(b.condition(key, value));
      }
    }
  }
  // Several filters, including repeated ones on the same column, must all hold.
  std::string where;
  for (const auto& c : conditions) where += (where.empty() ? " WHERE " : " AND ") + c;

  if (method == "GET") {
    std::string sql = "SELECT " + columnList(select) + " FROM " + qualified + " AS t" + where;
    if (order) {
      std::string by;
      for (const auto& term : split(*order, ',')) {
        // The direction follows the last dot: "name.desc" sorts downwards and a plain "name"
        // upwards.
        const auto dot = term.rfind('.');
        const std::string column = dot == std::string::npos ? term : term.substr(0, dot);
        const std::string direction = dot == std::string::npos ? "asc" : term.substr(dot + 1);
        if (direction != "asc" && direction != "desc") refuse("order direction \"" + direction + "\"");
        by += (by.empty() ? "" : ", ") + ("t." + ident(column)) + (direction == "asc" ? " ASC" : " DESC");
      }
      sql += " ORDER BY " + by;
    }
    if (limit) sql += " LIMIT " + std::to_string(*limit);
    out.text = "SELECT row_to_json(q)::text FROM (" + sql + ") AS q";
    out.params = std::move(b.params);
    return out;
  }

  // Added to minimal writes too, because the outer SELECT can read from w just when the write
  // returns rows. wantsRows tells the caller whether to send them.
  const std::string returning = " RETURNING " + columnList(select);
  out.wantsRows = representation;
  if (method == "POST") {
    json rows = json::parse(body, nullptr, false);
    if (rows.is_object()) rows = json::array({rows});
    if (!rows.is_array() || rows.empty() || !rows[0].is_object()) {
      refuse("the body is not a JSON object or a list of them", 400, "PGRST102");
    }
    // The first row sets the column list for the whole insert. Equal size plus every key present
    // means equal key sets, so no row can lose a value or lack one.
    std::vector<std::string> keys;
    for (const auto& item : rows[0].items()) keys.push_back(item.key());
    for (const auto& row : rows) {
      if (!row.is_object() || row.size() != keys.size()) refuse("All object keys must match", 400, "PGRST102");
      for (const auto& k : keys) {
        if (!row.contains(k)) refuse("All object keys must match", 400, "PGRST102");
      }
    }
    std::string columns;
    for (const auto& k : keys) columns += (columns.empty() ? "" : ", ") + ident(k);
    // Naming just the sent columns leaves the others to their defaults. The null of the table's
    // row type makes PostgreSQL convert each JSON value to its column's type.
    std::string sql = "INSERT INTO " + qualified + " AS t (" + columns + ") SELECT " + columns +
                      " FROM json_populate_recordset(null::" + qualified + ", " + b.param(rows.dump()) + "::json)";
    const bool merge = prefer.find("resolution=merge-duplicates") != std::string::npos;
    if (onConflict && merge) {
      const auto targets = split(*onConflict, ',');
      std::string set;
      for (const auto& k : keys) {
        // Conflict columns already have equal values. If nothing else was sent, set stays empty
        // and DO NOTHING is used, as an empty SET is not valid SQL.
        if (std::find(targets.begin(), targets.end(), k) != targets.end()) continue;
        set += (set.empty() ? "" : ", ") + ident(k) + " = EXCLUDED." + ident(k);
      }
      sql += " ON CONFLICT (" + conflictList(*onConflict) + ")" + (set.empty() ? " DO NOTHING" : " DO UPDATE SET " + set);
    } else if (onConflict && prefer.find("resolution=ignore-duplicates") != std::string::npos) {
      sql += " ON CONFLICT (" + conflictList(*onConflict) + ") DO NOTHING";
    }
    out.text = "WITH w AS (" + sql + returning + ") SELECT row_to_json(w)::text FROM w";
    out.successStatus = 201;
  } else if (method == "PATCH") {
    const json values = json::parse(body, nullptr, false);
    if (!values.is_object() || values.empty()) refuse("the body is not a JSON object", 400, "PGRST102");
    // Bound after the filters: with "id=eq.5" the 5 is $1 and the body is $2.
    const std::string record = b.param(values.dump());
    std::string set;
    for (const auto& item : values.items()) {
      set += (set.empty() ? "" : ", ") + ident(item.key()) + " = r." + ident(item.key());
    }
    out.text = "WITH w AS (UPDATE " + qualified + " AS t SET " + set + " FROM json_populate_record(null::" +
               qualified + ", " + record + "::json) AS r" + where + returning + ") SELECT row_to_json(w)::text FROM w";
  } else if (method == "DELETE") {
    out.text = "WITH w AS (DELETE FROM " + qualified + " AS t" + where + returning +
               ") SELECT row_to_json(w)::text FROM w";
  } else {
    refuse("method " + method + " is not served", 405, "PGRST117");
  }
  // An insert keeps 201 either way; an update or delete that sends no rows back answers 204.
  if (!representation && out.successStatus == 200) out.successStatus = 204;
  out.params = std::move(b.params);
  return out;
}

}  // namespace vantorel::testing
