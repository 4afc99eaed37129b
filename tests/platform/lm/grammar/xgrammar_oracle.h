#pragma once

// Allowed-token sets compared with the xgrammar package's: the same schema, the same tokenizer,
// the same token sequences (documents valid and broken, and random walks under our masks), every
// position compared. Mismatches are reported as test failures.

#include "../oracle.h"
#include "platform/lm/grammar/grammar_matcher.h"
#include "platform/lm/tokenizer/tokenizer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantorel::lm::grammar::testing {

inline nlohmann::json runXgrammar(const nlohmann::json& request) {
  lm::testing::TempDir dir;
  const auto in = dir.path() / "request.json";
  const auto out = dir.path() / "out.json";
  const auto err = dir.path() / "err.txt";
  lm::testing::writeFile(in, request.dump());
  const auto script = std::filesystem::path(VANTOREL_SOURCE_DIR) / "tests/platform/lm/grammar/oracle/xgrammar_masks.py";
  const std::string command = std::string("'") + VANTOREL_TEST_PYTHON + "' '" + script.string() + "' '" + in.string() +
                              "' >'" + out.string() + "' 2>'" + err.string() + "'";
  const int rc = std::system(command.c_str());
  std::ifstream o(out), e(err);
  std::stringstream os, es;
  os << o.rdbuf();
  es << e.rdbuf();
  if (rc != 0) throw std::runtime_error("xgrammar oracle failed: " + es.str());
  return nlohmann::json::parse(os.str());
}

// Known, deliberate differences: xgrammar lets raw control characters into length-bounded
// strings and lets UTF-8-encoded surrogates into any string; neither is valid JSON text, so
// ours refuses both. A token only xgrammar allows must be one of those.
inline bool explainedDifference(const std::string& before, const std::string& token) {
  for (unsigned char c : token) {
    if (c < 0x20) return true;
  }
  const std::string text = before.substr(before.size() >= 3 ? before.size() - 3 : 0) + token;
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    const auto a = static_cast<unsigned char>(text[i]);
    const auto b = static_cast<unsigned char>(text[i + 1]);
    if (a == 0xED && b >= 0xA0 && b <= 0xBF) return true;
  }
  return false;
}

class XgrammarOracle {
 public:
  XgrammarOracle(std::shared_ptr<const Tokenizer> tokenizer, std::int32_t stop)
      : tokenizer_(std::move(tokenizer)),
        stop_(stop),
        vocabSize_(static_cast<int>(tokenizer_->vocabSize())),
        vocabulary_(TokenVocabulary::fromTokenizer(*tokenizer_, vocabSize_, {stop})),
        family_(TokenVocabulary::detectFamily(*tokenizer_)) {
    for (int id = 0; id < vocabSize_; ++id) {
      if (tokenizer_->isSpecial(id) || id == stop_) {
        vocab_.push_back(nullptr);
      } else {
        vocab_.push_back(*tokenizer_->idToToken(id));
      }
    }
  }

  bool usable() const { return family_ != TokenVocabulary::Family::raw; }

  struct Summary {
    std::size_t sequences = 0;
    int explained = 0;  // positions with a known difference
  };

  // `documents`: the first `valid` are complete documents of the schema, the rest broken ones.
  Summary compare(const std::string& name, const std::string& schema, const std::vector<std::string>& documents,
                  std::size_t valid, int walks = 6) const {
    Summary summary;
    const auto compiled = std::make_shared<const CompiledGrammar>(Grammar::fromSchemaText(schema), vocabulary_);
    std::vector<std::vector<std::int32_t>> sequences;
    for (const auto& doc : documents) {
      auto ids = tokenizer_->encode(doc, Tokenizer::SpecialTokens::Omit);
      sequences.emplace_back(ids.begin(), ids.end());
    }
    // Random walks under our own masks, some ended by a token we refuse.
    std::mt19937 rng(11);
    for (int walk = 0; walk < walks; ++walk) {
      GrammarMatcher m(compiled);
      std::vector<std::int32_t> ids;
      const int length = 10 + walk * 12;
      for (int i = 0; i < length && !m.isTerminated(); ++i) {
        const TokenMask mask = m.nextTokenMask();
        std::vector<std::int32_t> allowed, refused;
        for (int id = 0; id < vocabSize_; ++id) (maskAllows(mask, id) ? allowed : refused).push_back(id);
        if (allowed.empty()) break;
        const bool breakIt = walk % 2 == 1 && i == length - 1;
        const auto& pool = breakIt ? refused : allowed;
        const auto id = pool[std::uniform_int_distribution<std::size_t>(0, pool.size() - 1)(rng)];
        ids.push_back(id);
        if (!breakIt && !m.acceptToken(id)) {
          ADD_FAILURE() << name << ": walk " << walk << " refused a token its mask allowed";
          return summary;
        }
      }
      sequences.push_back(ids);
    }
    summary.sequences = sequences.size();

    nlohmann::json request;
    request["vocab"] = vocab_;
    request["vocab_type"] = family_ == TokenVocabulary::Family::byteLevel ? "byte_level" : "byte_fallback";
    request["vocab_size"] = vocabSize_;
    request["stop"] = nlohmann::json::array({stop_});
    request["schema"] = schema;
    request["sequences"] = sequences;
    const nlohmann::json theirs = runXgrammar(request)["results"];
    if (theirs.size() != sequences.size()) {
      ADD_FAILURE() << name << ": xgrammar answered " << theirs.size() << " of " << sequences.size() << " sequences";
      return summary;
    }
    for (std::size_t s = 0; s < sequences.size(); ++s) {
      const auto& seq = sequences[s];
      GrammarMatcher m(compiled);
      std::string before;
      const auto& masks = theirs[s]["masks"];
      for (std::size_t pos = 0; pos < masks.size(); ++pos) {
        const TokenMask mask = m.nextTokenMask();
        std::set<std::int32_t> other(masks[pos].begin(), masks[pos].end());
        for (int id = 0; id < vocabSize_; ++id) {
          const bool ours = maskAllows(mask, id);
          const bool xg = other.contains(id);
          if (ours == xg) continue;
          if (!ours && vocabulary_->bytes(id) && explainedDifference(before, *vocabulary_->bytes(id))) {
            ++summary.explained;
            continue;
          }
          ADD_FAILURE() << name << ", sequence " << s << ", position " << pos << ": token " << id << " ("
                        << nlohmann::json(tokenizer_->idToToken(id).value_or("?")).dump() << ") allowed by "
                        << (ours ? "us" : "xgrammar") << " only, after " << nlohmann::json(before).dump();
          return summary;
        }
        if (pos == seq.size()) break;
        const bool accepted = m.acceptToken(seq[pos]);
        const bool xgAccepted =
            !(theirs[s]["rejected_at"].is_number() && theirs[s]["rejected_at"].get<std::size_t>() == pos);
        if (accepted != xgAccepted) {
          ADD_FAILURE() << name << ", sequence " << s << ", position " << pos << ": accepted by "
                        << (accepted ? "us" : "xgrammar") << " only";
          return summary;
        }
        if (!accepted) break;
        if (vocabulary_->bytes(seq[pos])) before += *vocabulary_->bytes(seq[pos]);
      }
      if (s < valid) {
        EXPECT_TRUE(m.isAccepting()) << name << ": document " << s << " was not complete";
      }
    }
    return summary;
  }

 private:
  std::shared_ptr<const Tokenizer> tokenizer_;
  std::int32_t stop_;
  int vocabSize_;
  std::shared_ptr<const TokenVocabulary> vocabulary_;
  TokenVocabulary::Family family_;
  nlohmann::json vocab_ = nlohmann::json::array();
};

}  // namespace vantorel::lm::grammar::testing
