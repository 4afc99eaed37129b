#include "platform/lm/model_container.h"

#include "platform/lm/model_factory.h"
#include "platform/lm/tokenizer/tokenizer.h"

namespace vantorel::lm {

std::set<int> ModelContext::stopTokens() const {
  std::set<int> ids = model->configuration().eosTokenIds;
  if (tokenizer) {
    if (auto eos = tokenizer->eosTokenId()) ids.insert(*eos);
  }
  return ids;
}

std::shared_ptr<ModelContainer> ModelContainer::load(const std::filesystem::path& directory) {
  ModelContext context{std::shared_ptr<LanguageModel>(ModelFactory::shared().load(directory)),
                       nullptr};
  if (std::filesystem::exists(directory / "tokenizer.json")) {
    context.tokenizer = Tokenizer::load(directory);
  }
  return std::make_shared<ModelContainer>(std::move(context));
}

}  // namespace vantorel::lm
