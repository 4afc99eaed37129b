#pragma once

#include "platform/lm/layers.h"
#include "platform/lm/model_config.h"
#include "platform/lm/vision/image_processor.h"
#include "platform/lm/weight_store.h"

#include <mlx/array.h>

#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace vantorel::lm {

// "vision_config" of a Gemma 4 checkpoint.
struct Gemma4VisionConfig {
  int hiddenSize = 768;
  int intermediateSize = 3072;
  int layers = 16;
  int heads = 12;
  int kvHeads = 12;
  int headDim = 64;
  int patchSize = 16;
  int poolingKernelSize = 3;
  int positionEmbeddingSize = 10240;
  float rmsNormEps = 1e-6f;
  float ropeTheta = 100.f;
  bool useClippedLinears = false;
  bool standardize = false;

  static Gemma4VisionConfig read(const ConfigJson& visionConfig);
};

// The Gemma 4 vision encoder and its projector into the text model: patches of the picture
// embedded with learned row and column positions, bidirectional transformer layers with 2-D
// rotary positions (the head split in a column half and a row half), average pooling over
// kernel x kernel patch blocks scaled by sqrt(width), optional standardisation, then the
// projector (weightless RMS normalisation and a linear map to the text width). Weight names are
// those of the published checkpoints ("vision_tower.encoder.layers.N.self_attn.q_proj.linear.
// weight", "embed_vision.embedding_projection.weight").
class Gemma4VisionEncoder {
 public:
  Gemma4VisionEncoder(Gemma4VisionConfig config, const WeightStore& weights,
                      const std::optional<QuantizationConfig>& quantization);

  const Gemma4VisionConfig& config() const { return config_; }

  // Pictures of one size, [batch, 3, height, width] float32 in [0, 1] -> soft tokens
  // [batch, tokens, text width] (lazy), tokens = (height / patch) (width / patch) / kernel^2.
  mlx::core::array encode(const mlx::core::array& pixels) const;
  // Every picture in order, grouped by size internally -> [sum of tokens, text width].
  mlx::core::array encode(const std::vector<const ProcessedImage*>& images) const;

 private:
  // A linear map whose input and output may be clamped to bounds the checkpoint stores.
  struct ClippedLinear {
    Linear linear;
    std::optional<mlx::core::array> inMin, inMax, outMin, outMax;
    // The bounds as numbers once read (scalars evaluated at load), for the one-pass clip.
    std::optional<std::pair<float, float>> inBounds, outBounds;
    mlx::core::array operator()(const mlx::core::array& x) const;
    void readBounds();
    // Whether its clips can run inside the pooled float product (the bounds read as numbers).
    bool clipsAsNumbers() const;
  };
  struct Layer {
    ClippedLinear q, k, v, o, gate, up, down;
    mlx::core::array qNorm, kNorm, inputNorm, postAttentionNorm, preFeedforwardNorm,
        postFeedforwardNorm;
  };

  ClippedLinear clipped(const WeightStore& w, const std::string& prefix,
                        const std::optional<QuantizationConfig>& q) const;
  // gelu(gate(x)) * up(x); in one pooled pass where the float products serve it.
  static mlx::core::array gatedGelu(const ClippedLinear& gate, const ClippedLinear& up, const mlx::core::array& x);
  mlx::core::array rotate(const mlx::core::array& x, const mlx::core::array& cos,
                          const mlx::core::array& sin) const;

  Gemma4VisionConfig config_;
  std::string prefix_;
  Linear inputProjection_;
  mlx::core::array positionTable_;  // [2, positions, width]: column then row embeddings
  std::vector<Layer> layers_;
  std::optional<mlx::core::array> stdBias_, stdScale_;
  Linear projection_;
};

}  // namespace vantorel::lm
