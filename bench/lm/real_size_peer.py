"""Checkpoints at real sizes and the timed peers of real_size_bench (benchmark only).

  real_size_peer.py make CACHE
      writes, when missing, random-weight checkpoints with the real dimensions in CACHE:
      qwen3-4b-4bit (mlx-lm, affine 4-bit, group 64), gemma4-e2b-8bit (mlx-vlm, the text model
      affine 8-bit, group 64, the vision tower in bfloat16 as its conversion keeps it) and
      qwen3-4b-q4_0.gguf (the same dimensions for llama.cpp); prints their paths as JSON.
  real_size_peer.py make-hub CACHE
      the checkpoints the application's processing queue loads, in the model-hub cache layout
      under CACHE/hub: gemma4-e2b-8bit as mlx-community/gemma-4-e2b-it-8bit and a random Qwen3
      embedder of Qwen3-Embedding-4B's dimensions (affine 4-bit, group 64, last-token pooling)
      as mlx-community/Qwen3-Embedding-4B-4bit-DWQ, each with a word-level byte-pair tokenizer
      trained on the application's prompts (so a prompt has about the token count a real
      tokenizer gives it) and the special tokens at the ids the configurations name; the
      weights are hard links to the files of CACHE. Prints {"hub": folder} as JSON.
  real_size_peer.py mlx-lm FOLDER PROMPT GENERATED DECODE_PROMPT
  real_size_peer.py llama.cpp GGUF PROMPT GENERATED DECODE_PROMPT
      prefill rate over PROMPT tokens, and decode rate over GENERATED tokens after a prompt of
      DECODE_PROMPT tokens (greedy); prints {"prefill_tps", "decode_tps"}.
The weights are random: the dequantised values spread uniformly over +-1/sqrt(fan-in).
"""
import contextlib
import json
import math
import os
import shutil
import sys
import time
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
E2B_FIXTURES = HERE.parent.parent / "tests/platform/lm/data/gemma4_e2b"

QWEN3_4B = {
    "architectures": ["Qwen3ForCausalLM"],
    "attention_bias": False,
    "bos_token_id": 151643,
    "eos_token_id": 151645,
    "head_dim": 128,
    "hidden_act": "silu",
    "hidden_size": 2560,
    "intermediate_size": 9728,
    "max_position_embeddings": 40960,
    "model_type": "qwen3",
    "num_attention_heads": 32,
    "num_hidden_layers": 36,
    "num_key_value_heads": 8,
    "rms_norm_eps": 1e-06,
    "rope_scaling": None,
    "rope_theta": 1000000,
    "tie_word_embeddings": True,
    "torch_dtype": "bfloat16",
    "vocab_size": 151936,
}


def prompt_ids(count, vocab):
    return [(i * 7919 + 13) % vocab for i in range(count)]


def randomize(model, bits):
    """Replaces every weight matrix with random values of its shape and dtype, one at a time,
    so that the float initialisation of the full model is never computed."""
    import mlx.core as mx
    from mlx.utils import tree_flatten, tree_unflatten

    params = dict(tree_flatten(model.parameters()))
    out = []
    mx.random.seed(17)
    rng = np.random.default_rng(17)
    for name, value in params.items():
        if value.ndim < 2:
            new = value  # norms, scalars and clip bounds keep their initial values
        elif value.dtype == mx.uint32:
            new = mx.array(rng.integers(0, 2**32, size=value.shape, dtype=np.uint32))
        elif name.endswith(".scales"):
            fan_in = params[name[: -len("scales")] + "weight"].shape[-1] * 32 // bits
            step = 2.0 / math.sqrt(fan_in) / (2**bits - 1)
            new = (step * mx.random.uniform(0.9, 1.1, value.shape)).astype(value.dtype)
        elif name.endswith(".biases"):
            fan_in = params[name[: -len("biases")] + "weight"].shape[-1] * 32 // bits
            new = mx.full(value.shape, -1.0 / math.sqrt(fan_in), value.dtype)
        else:
            fan_in = value.shape[-1]
            new = (mx.random.uniform(-1, 1, value.shape) / math.sqrt(fan_in)).astype(value.dtype)
        mx.eval(new)
        out.append((name, new))
    model.update(tree_unflatten(out))


# Qwen3-Embedding-4B: the Qwen3-4B decoder with the tokenizer's vocabulary.
QWEN3_EMBEDDING_4B = dict(QWEN3_4B, vocab_size=151665, eos_token_id=151643)


def make_qwen3(folder, dimensions=QWEN3_4B):
    import mlx.core as mx
    from mlx_lm.models import qwen3
    from mlx_lm.utils import quantize_model, save_config, save_model

    config = dict(dimensions)
    model = qwen3.Model(qwen3.ModelArgs.from_dict(config))
    model.set_dtype(mx.bfloat16)
    model, config = quantize_model(model, config, 64, 4)
    randomize(model, 4)
    save_model(folder, model)
    save_config(config, folder / "config.json")


def make_gemma4(folder):
    import mlx.core as mx
    import mlx.nn as nn
    from mlx_vlm.utils import get_model_and_args, save_config, save_weights, skip_multimodal_module
    from mlx_vlm.utils import update_module_configs

    config = json.loads((E2B_FIXTURES / "config.json").read_text())
    config.pop("quantization", None)
    config.pop("quantization_config", None)
    model_class, _ = get_model_and_args(config=config)
    config.setdefault("audio_config", {})
    model_config = model_class.ModelConfig.from_dict(config)
    model_config = update_module_configs(model_config, model_class, config,
                                         ["text", "vision", "perceiver", "projector", "audio"])
    model = model_class.Model(model_config)
    model.set_dtype(mx.bfloat16)
    # As mlx-vlm's conversion does: the multimodal towers stay in floating point.
    nn.quantize(model, 64, 8, class_predicate=lambda p, m: hasattr(m, "to_quantized")
                and not skip_multimodal_module(p) and m.weight.shape[-1] % 64 == 0)
    config["quantization"] = {"group_size": 64, "bits": 8, "mode": "affine"}
    randomize(model, 8)
    save_weights(folder, model)
    save_config(config, folder / "config.json")
    for name in ("processor_config.json", "generation_config.json"):
        shutil.copy(E2B_FIXTURES / name, folder / name)


def make_qwen3_gguf(path):
    """Q4_0 blocks (a float16 scale and 32 four-bit values) with the scale at 1/(8 sqrt(fan-in))."""
    import gguf

    c = QWEN3_4B
    rng = np.random.default_rng(17)
    w = gguf.GGUFWriter(str(path), "qwen3")
    w.add_context_length(c["max_position_embeddings"])
    w.add_embedding_length(c["hidden_size"])
    w.add_block_count(c["num_hidden_layers"])
    w.add_feed_forward_length(c["intermediate_size"])
    w.add_head_count(c["num_attention_heads"])
    w.add_head_count_kv(c["num_key_value_heads"])
    w.add_key_length(c["head_dim"])
    w.add_value_length(c["head_dim"])
    w.add_rope_freq_base(float(c["rope_theta"]))
    w.add_layer_norm_rms_eps(c["rms_norm_eps"])
    w.add_vocab_size(c["vocab_size"])
    w.add_tokenizer_model("none")
    w.add_file_type(gguf.LlamaFileType.MOSTLY_Q4_0)

    def q4_0(rows, cols):
        blocks = rng.integers(0, 256, size=(rows, cols // 32, 18), dtype=np.uint8)
        scale = np.float16(1.0 / (8 * math.sqrt(cols)))
        blocks[:, :, 0:2] = np.frombuffer(scale.tobytes(), dtype=np.uint8)
        return blocks.reshape(rows, cols // 32 * 18)

    def ones(n):
        return np.ones(n, dtype=np.float32)

    H, I = c["hidden_size"], c["intermediate_size"]
    D, Q, KV = c["head_dim"], c["num_attention_heads"], c["num_key_value_heads"]
    Q4 = gguf.GGMLQuantizationType.Q4_0
    w.add_tensor("token_embd.weight", q4_0(c["vocab_size"], H), raw_dtype=Q4)
    w.add_tensor("output_norm.weight", ones(H))
    for i in range(c["num_hidden_layers"]):
        p = f"blk.{i}."
        w.add_tensor(p + "attn_norm.weight", ones(H))
        w.add_tensor(p + "attn_q.weight", q4_0(Q * D, H), raw_dtype=Q4)
        w.add_tensor(p + "attn_k.weight", q4_0(KV * D, H), raw_dtype=Q4)
        w.add_tensor(p + "attn_v.weight", q4_0(KV * D, H), raw_dtype=Q4)
        w.add_tensor(p + "attn_output.weight", q4_0(H, Q * D), raw_dtype=Q4)
        w.add_tensor(p + "attn_q_norm.weight", ones(D))
        w.add_tensor(p + "attn_k_norm.weight", ones(D))
        w.add_tensor(p + "ffn_norm.weight", ones(H))
        w.add_tensor(p + "ffn_gate.weight", q4_0(I, H), raw_dtype=Q4)
        w.add_tensor(p + "ffn_up.weight", q4_0(I, H), raw_dtype=Q4)
        w.add_tensor(p + "ffn_down.weight", q4_0(H, I), raw_dtype=Q4)
    w.write_header_to_file()
    w.write_kv_data_to_file()
    w.write_tensors_to_file()
    w.close()


def make(cache):
    cache.mkdir(parents=True, exist_ok=True)
    made = {}
    for name, maker in (("qwen3-4b-4bit", make_qwen3), ("gemma4-e2b-8bit", make_gemma4),
                        ("qwen3-4b-q4_0.gguf", make_qwen3_gguf)):
        target = cache / name
        if not target.exists():
            partial = cache / (name + ".partial")
            if partial.is_dir():
                shutil.rmtree(partial)
            elif partial.exists():
                partial.unlink()
            print(f"making {target}", file=sys.stderr)
            maker(partial)
            partial.rename(target)
        made[name] = str(target)
    return made


REPO = HERE.parent.parent
VLM_ID = "mlx-community/gemma-4-e2b-it-8bit"
EMBEDDER_ID = "mlx-community/Qwen3-Embedding-4B-4bit-DWQ"
COMMIT = "0000000000000000000000000000000000000111"
# Gemma 4's special tokens: the ids its configuration names, the rest in the reserved range.
GEMMA_SPECIALS = {"<pad>": 0, "<eos>": 1, "<bos>": 2, "<|tool>": 46, "<tool|>": 47, "<|tool_call>": 48,
                  "<tool_call|>": 49, "<|tool_response>": 50, "<tool_response|>": 51, '<|"|>': 52,
                  "<|turn>": 105, "<turn|>": 106, "<|channel>": 107, "<channel|>": 108, "<|think|>": 109,
                  "<|image>": 255999, "<|image|>": 258880, "<|audio|>": 258881, "<image|>": 258882,
                  "<|video|>": 258884}
QWEN_SPECIALS = {"<|endoftext|>": 151643, "<|im_start|>": 151644, "<|im_end|>": 151645}
FIRST_WORD_ID = 1000


def word_tokenizer(specials, prefix, suffix):
    """A byte-level BPE trained on the application's prompt texts and the tokenizer corpus, its
    ids moved past the special tokens; `prefix`/`suffix` are the special tokens the template
    processing puts around a text."""
    from tokenizers import Tokenizer, models, pre_tokenizers, trainers

    texts = [f.read_text() for f in sorted((REPO / "src/catalogkit/models/prompt_texts").glob("*.txt"))]
    texts += json.loads((REPO / "tests/platform/lm/data/tokenizer_corpus.json").read_text())
    tokenizer = Tokenizer(models.BPE())
    tokenizer.pre_tokenizer = pre_tokenizers.ByteLevel(add_prefix_space=False)
    trainer = trainers.BpeTrainer(vocab_size=30000, initial_alphabet=pre_tokenizers.ByteLevel.alphabet(),
                                  show_progress=False)
    tokenizer.train_from_iterator(texts, trainer)
    j = json.loads(tokenizer.to_str())
    vocab = {token: FIRST_WORD_ID + i for token, i in j["model"]["vocab"].items()}
    vocab.update(specials)
    j["model"]["vocab"] = vocab
    j["added_tokens"] = [{"id": i, "content": t, "single_word": False, "lstrip": False, "rstrip": False,
                          "normalized": False, "special": True} for t, i in specials.items()]
    j["decoder"] = {"type": "ByteLevel", "add_prefix_space": True, "trim_offsets": True, "use_regex": True}
    sequence = [{"Sequence": {"id": "A", "type_id": 0}}]
    ends = [t for t in (prefix, suffix) if t]
    single = ([{"SpecialToken": {"id": prefix, "type_id": 0}}] if prefix else []) + sequence + \
        ([{"SpecialToken": {"id": suffix, "type_id": 0}}] if suffix else [])
    j["post_processor"] = {"type": "TemplateProcessing", "single": single, "pair": single + [
        {"Sequence": {"id": "B", "type_id": 1}}],
        "special_tokens": {t: {"id": t, "ids": [specials[t]], "tokens": [t]} for t in ends}}
    return j


def link_snapshot(hub, repo, source, extra):
    """CACHE/hub/models--org--name as the hub client lays it out: refs/main, the files in blobs/
    (hard links to those of `source`, beside the `extra` files, name -> text) and a snapshot of
    links into blobs/, which the application follows only inside the repository's folder."""
    root = hub / ("models--" + repo.replace("/", "--"))
    if root.exists():
        shutil.rmtree(root)
    blobs = root / "blobs"
    snapshot = root / "snapshots" / COMMIT
    blobs.mkdir(parents=True)
    for f in source.iterdir():
        os.link(f, blobs / f.name)
    for name, text in extra.items():
        (blobs / name.replace("/", "-")).write_text(text)
    for name in [f.name for f in source.iterdir()] + list(extra):
        link = snapshot / name
        link.parent.mkdir(parents=True, exist_ok=True)
        link.symlink_to(os.path.relpath(blobs / name.replace("/", "-"), link.parent))
    (root / "refs").mkdir(exist_ok=True)
    (root / "refs" / "main").write_text(COMMIT)


def make_hub(cache):
    cache.mkdir(parents=True, exist_ok=True)
    for name, maker in (("gemma4-e2b-8bit", make_gemma4),
                        ("qwen3-embedding-4b-4bit", lambda f: make_qwen3(f, QWEN3_EMBEDDING_4B))):
        target = cache / name
        if not target.exists():
            partial = cache / (name + ".partial")
            if partial.exists():
                shutil.rmtree(partial)
            print(f"making {target}", file=sys.stderr)
            maker(partial)
            partial.rename(target)
    hub = cache / "hub"
    gemma_config = {"add_bos_token": True, "add_eos_token": False, "bos_token": "<bos>", "eos_token": "<eos>",
                    "pad_token": "<pad>", "image_token": "<|image|>", "boi_token": "<|image>",
                    "eoi_token": "<image|>", "video_token": "<|video|>", "audio_token": "<|audio|>"}
    link_snapshot(hub, VLM_ID, cache / "gemma4-e2b-8bit", {
        "tokenizer.json": json.dumps(word_tokenizer(GEMMA_SPECIALS, "<bos>", None)),
        "tokenizer_config.json": json.dumps(gemma_config),
        "chat_template.jinja": (REPO / "tests/platform/lm/data/templates/gemma4.jinja").read_text()})
    pooling = {"word_embedding_dimension": QWEN3_EMBEDDING_4B["hidden_size"], "pooling_mode_cls_token": False,
               "pooling_mode_mean_tokens": False, "pooling_mode_max_tokens": False,
               "pooling_mode_mean_sqrt_len_tokens": False, "pooling_mode_weightedmean_tokens": False,
               "pooling_mode_lasttoken": True, "include_prompt": True}
    modules = [{"idx": 0, "name": "0", "path": "", "type": "sentence_transformers.models.Transformer"},
               {"idx": 1, "name": "1", "path": "1_Pooling", "type": "sentence_transformers.models.Pooling"},
               {"idx": 2, "name": "2", "path": "2_Normalize", "type": "sentence_transformers.models.Normalize"}]
    link_snapshot(hub, EMBEDDER_ID, cache / "qwen3-embedding-4b-4bit", {
        "tokenizer.json": json.dumps(word_tokenizer(QWEN_SPECIALS, None, "<|endoftext|>")),
        "tokenizer_config.json": json.dumps({"eos_token": "<|endoftext|>", "pad_token": "<|endoftext|>",
                                             "model_max_length": 32768}),
        "modules.json": json.dumps(modules), "1_Pooling/config.json": json.dumps(pooling)})
    return {"hub": str(hub)}


def time_mlx_lm(folder, prompt, generated, decode_prompt):
    import mlx.core as mx
    from mlx_lm.generate import generate_step
    from mlx_lm.utils import load_model

    model, config = load_model(Path(folder))
    vocab = config.get("vocab_size") or config["text_config"]["vocab_size"]

    def run(count, tokens):
        ids = mx.array(prompt_ids(count, vocab))
        start = time.perf_counter()
        first = None
        n = 0
        for _token, _ in generate_step(ids, model, max_tokens=tokens, prefill_step_size=2048):
            n += 1
            if first is None:
                first = time.perf_counter()
        end = time.perf_counter()
        return count / (first - start), (n - 1) / (end - first) if n > 1 else 0.0

    run(8, 2)  # warm-up
    prefill, _ = run(prompt, 1)
    _, decode = run(decode_prompt, generated)
    return {"prefill_tps": prefill, "decode_tps": decode}


def time_llama_cpp(path, prompt, generated, decode_prompt):
    from llama_cpp import Llama

    llm = Llama(model_path=str(path), n_ctx=max(prompt, decode_prompt + generated) + 16,
                n_batch=2048, n_threads=8, n_threads_batch=8, verbose=False)
    vocab = llm.n_vocab()

    def run(count, tokens):
        llm.reset()
        start = time.perf_counter()
        llm.eval(prompt_ids(count, vocab))
        token = int(np.argmax(llm.scores[llm.n_tokens - 1]))
        first = time.perf_counter()
        for _ in range(tokens - 1):
            llm.eval([token])
            token = int(np.argmax(llm.scores[llm.n_tokens - 1]))
        end = time.perf_counter()
        return count / (first - start), (tokens - 1) / (end - first) if tokens > 1 else 0.0

    run(8, 2)  # warm-up
    prefill, _ = run(prompt, 1)
    _, decode = run(decode_prompt, generated)
    return {"prefill_tps": prefill, "decode_tps": decode}


def main():
    mode = sys.argv[1]
    if mode in ("make", "make-hub"):
        # The gguf writer reports its progress on stdout, which carries only the JSON answer.
        with contextlib.redirect_stdout(sys.stderr):
            result = (make if mode == "make" else make_hub)(Path(sys.argv[2]))
    else:
        path = sys.argv[2]
        prompt, generated, decode_prompt = map(int, sys.argv[3:6])
        timer = time_mlx_lm if mode == "mlx-lm" else time_llama_cpp
        result = timer(path, prompt, generated, decode_prompt)
    print(json.dumps(result))


if __name__ == "__main__":
    main()
