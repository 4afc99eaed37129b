// The envelope grammar over the director's real tool set, held against the xgrammar package's
// token masks with the Gemma-style tokenizer: complete envelopes for the tools, broken ones,
// and random walks through the branches.

#include <gtest/gtest.h>

#include <iostream>

#include "catalogkit/agenttools/gemma_tool_envelope.h"
#include "director_tools_fixture.h"
#include "grammar/xgrammar_oracle.h"
#include "oracle.h"
#include "platform/lm/tokenizer/tokenizer.h"

namespace vantorel::catalogkit {
namespace {

TEST(DirectorEnvelopeGrammar, TokenMasksMatchXgrammarOverTheWholeToolSet) {
  // The fixture builds the set without a client for online research, and the first broken document
  // below relies on that.
  const testing::DirectorTools director;
  // The schema comes from the tools' own specs, so changing a tool's parameters changes the
  // grammar tested here, and the documents below must be kept in step with it.
  const std::string schema = GemmaToolEnvelope::responseSchema(director.specs());
  const auto tokenizer = lm::Tokenizer::load(lm::testing::dataDir() / "gemma_style");
  const lm::grammar::testing::XgrammarOracle oracle(tokenizer, 1);
  // Stops the test here, since without a usable oracle there is nothing to hold the masks against.
  ASSERT_TRUE(oracle.usable());

  // The grammar checks shape and not sense, so an empty thought, an empty query and a negative
  // limit count as valid. Optional keys may be left out, as in the second search, and escapes
  // including a surrogate pair are allowed inside strings.
  const std::vector<std::string> valid = {
      R"({"thought":"Greet.","tool":"respond_to_user","args":{"text":"Hi \"there\"\nCaf\u00e9 \ud83d\ude00"}})",
      R"({"thought":"Find waves.","tool":"search_footage","args":{"query":"surf at sunset","filters":{"categories":["A-Roll","Establishing"],"min_duration":2.5,"shot_after":"2026-07-01","source":"sony"},"limit":12}})",
      R"({"thought":"","tool":"search_footage","args":{"query":""}})",
      R"({"thought":"Scenes.","tool":"get_scenes","args":{"clip_refs":["C0001#9f1c22ab","GX010286"]}})",
      R"({"thought":"Overview.","tool":"get_catalog_overview","args":{}})",
      R"({"thought":"Neighbours.","tool":"find_similar","args":{"clip_ref":"IMG_0042","limit":-3}})",
      R"({"thought":"Deliver.","tool":"deliver_beatsheet","args":{"brief":"Surf teaser","platform":"Reels","target_duration_seconds":15.0,"beats":[{"label":"Hook","description":"The drop","scene_ref":"C0001:00:12-00:31"},{"label":"Payoff","description":"Air","clip_ref":"GX010286","voiceover":"Go."}]}})",
      R"({"thought":"Note it.","tool":"remember","args":{"block":"project_state","content":"Teaser: 15 s"}})",
      R"({"thought":"x","tool":"update_working_notes","args":{"text":"- hook first"}})",
      R"({"thought":"x","tool":"scout_footage","args":{"brief":"upbeat travel montage"}})",
      R"({"thought":"x","tool":"analyze_clip","args":{"clip_ref":"LongTake","question":"Any boats?"}})",
      R"({"thought":"x","tool":"deliver_script","args":{"format":"voiceover","sections":[{"kind":"hook","text":"Wait for it"},{"kind":"cta","text":"Follow","ref":"C0001"}]}})",
      R"({"thought":"x","tool":"deliver_storyboard","args":{"shots":[{"framing":"wide","motion":"static","description":"Beach","duration_seconds":3}]}})",
      R"({"thought":"x","tool":"deliver_content_plan","args":{"platform":"TikTok","ideas":[{"hook":"POV","angle":"Dawn patrol","format_note":"20s fast-cut"}]}})",
  };
  // Each entry breaks one rule, such as an unknown key (mood), a value outside a fixed list
  // (Drone, creator, intro), a fraction where an integer is due, or a beat with nothing but a
  // label. The last two are well-formed JSON with the right keys and values; only the key order
  // and the space after a comma rule them out.
  const std::vector<std::string> broken = {
      R"({"thought":"x","tool":"research_online","args":{"query":"waves"}})",    // not offered without a client
      R"({"thought":"x","tool":"search_footage","args":{"limit":3}})",           // query missing
      R"({"thought":"x","tool":"search_footage","args":{"query":"a","mood":"calm"}})",
      R"({"thought":"x","tool":"search_footage","args":{"query":"a","filters":{"categories":["Drone"]}}})",
      R"({"thought":"x","tool":"remember","args":{"block":"creator","content":"c"}})",
      R"({"thought":"x","tool":"find_similar","args":{"clip_ref":"C1","limit":2.5}})",
      R"({"thought":"x","tool":"deliver_beatsheet","args":{"brief":"b","platform":"p","target_duration_seconds":5,"beats":[{"label":"Hook"}]}})",
      R"({"thought":"x","tool":"deliver_script","args":{"format":"f","sections":[{"kind":"intro","text":"t"}]}})",
      R"({"tool":"respond_to_user","thought":"x","args":{"text":"order"}})",
      R"({"thought":"x", "tool":"respond_to_user","args":{"text":"space"}})",
  };
  // The valid documents have to stay in front, because compare gets valid.size() as the boundary
  // between the two groups.
  std::vector<std::string> documents = valid;
  documents.insert(documents.end(), broken.begin(), broken.end());
  const auto summary = oracle.compare("director tools", schema, documents, valid.size(), 16);
  // The 14 valid and 10 broken documents plus 16 random walks make 40 sequences; a lower count
  // would mean that some were skipped unnoticed.
  EXPECT_EQ(summary.sequences, documents.size() + 16);
  // The number of known differences is printed but not asserted, so a change in it shows up in the
  // log without failing the test here.
  std::cout << "director tools: " << summary.sequences << " sequences, " << summary.explained
            << " known differences\n";
}

}  // namespace
}  // namespace vantorel::catalogkit
