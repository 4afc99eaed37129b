"""Trains the small tokenizers the tests use, one in the style of each model family, with the
reference `tokenizers` package, and writes them (with a tokenizer_config.json in the family's
schema) under tests/platform/lm/data/. Run it again only to regenerate those fixtures.

Qwen3 style: NFC, the Qwen3 pre-tokenizer regex split, byte-level alphabet and decoder, no
unknown token. Gemma style: spaces replaced by "\u2581", no pre-tokenizer split, BPE with byte
fallback (<0xNN> tokens in the vocabulary), decoder Replace + ByteFallback + Fuse, <bos> added.
"""
import json
import pathlib
import sys

from tokenizers import Tokenizer, decoders, models, normalizers, pre_tokenizers, processors, trainers, Regex

here = pathlib.Path(__file__).resolve().parent
data = here.parent / "data"

QWEN_PATTERN = (r"(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}| ?[^\s\p{L}\p{N}]+[\r\n]*"
                r"|\s*[\r\n]+|\s+(?!\S)|\s+")

TRAINING = [
    "The editor trims the clip, adds a title and exports the scene at 4K.",
    "Footage of the beach at sunset, waves rolling in, people walking their dogs.",
    "Wir schneiden das Video in München und exportieren die Szene.",
    "Nous montons la vidéo à Paris et exportons la scène finale.",
    "Мы монтируем видео и экспортируем сцену.",
    "我们在这里剪辑视频并导出场景。视频很好。",
    "ビデオを編集してシーンを書き出します。",
    "비디오를 편집하고 장면을 내보냅니다.",
    "نحن نحرر الفيديو ونصدر المشهد",
    "हम वीडियो संपादित करते हैं",
    "Emoji 😀 👍 ❤️ 🎬 🎥 📹 and more emoji 😀😀",
    "def render(clip): return clip.frames[0:24] # 1 2 3 4 5 6 7 8 9 0",
    "<think>reasoning</think> tool_call tool_response user assistant system",
    "What's in this clip? It's a cat. They're here, we'll go, I'd say, you've seen, I'm sure.",
] * 20


def qwen_style():
    special = ["<|endoftext|>", "<|im_start|>", "<|im_end|>"]
    tok = Tokenizer(models.BPE(unk_token=None, byte_fallback=False, fuse_unk=False, ignore_merges=False))
    tok.normalizer = normalizers.NFC()
    tok.pre_tokenizer = pre_tokenizers.Sequence([
        pre_tokenizers.Split(Regex(QWEN_PATTERN), behavior="isolated", invert=False),
        pre_tokenizers.ByteLevel(add_prefix_space=False, trim_offsets=False, use_regex=False),
    ])
    tok.decoder = decoders.ByteLevel(add_prefix_space=False, trim_offsets=False, use_regex=False)
    tok.post_processor = processors.ByteLevel(add_prefix_space=False, trim_offsets=False, use_regex=False)
    trainer = trainers.BpeTrainer(vocab_size=900, min_frequency=2, special_tokens=special,
                                  initial_alphabet=pre_tokenizers.ByteLevel.alphabet(), show_progress=False)
    tok.train_from_iterator(TRAINING, trainer)
    # Non-special added tokens, as Qwen3 has them.
    tok.add_tokens([__import__("tokenizers").AddedToken(t, normalized=False, special=False)
                    for t in ["<tool_call>", "</tool_call>", "<tool_response>", "</tool_response>", "<think>", "</think>"]])
    path = data / "qwen3_style" / "tokenizer.json"
    path.parent.mkdir(parents=True, exist_ok=True)
    tok.save(str(path))
    added = {str(tok.token_to_id(t)): {"content": t, "lstrip": False, "normalized": False, "rstrip": False,
                                       "single_word": False, "special": t in special}
             for t in special + ["<tool_call>", "</tool_call>", "<tool_response>", "</tool_response>", "<think>", "</think>"]}
    config = {
        "add_bos_token": False,
        "add_prefix_space": False,
        "added_tokens_decoder": added,
        "additional_special_tokens": ["<|im_start|>", "<|im_end|>"],
        "bos_token": None,
        "chat_template": (data / "templates" / "qwen3.jinja").read_text(encoding="utf-8"),
        "clean_up_tokenization_spaces": False,
        "eos_token": "<|im_end|>",
        "errors": "replace",
        "model_max_length": 131072,
        "pad_token": "<|endoftext|>",
        "split_special_tokens": False,
        "tokenizer_class": "Qwen2Tokenizer",
        "unk_token": None,
    }
    (path.parent / "tokenizer_config.json").write_text(json.dumps(config, indent=2, ensure_ascii=False) + "\n",
                                                        encoding="utf-8")


def gemma_style():
    special = ["<pad>", "<eos>", "<bos>", "<unk>", "<mask>", "<start_of_turn>", "<end_of_turn>"]
    byte_tokens = [f"<0x{b:02X}>" for b in range(256)]
    tok = Tokenizer(models.BPE(unk_token="<unk>", byte_fallback=True, fuse_unk=True))
    tok.normalizer = normalizers.Replace(" ", "\u2581")
    tok.pre_tokenizer = None
    tok.decoder = decoders.Sequence([decoders.Replace("\u2581", " "), decoders.ByteFallback(), decoders.Fuse()])
    trainer = trainers.BpeTrainer(vocab_size=1400, min_frequency=2, special_tokens=special + byte_tokens,
                                  max_token_length=16, show_progress=False)
    tok.train_from_iterator(TRAINING, trainer)
    tok.post_processor = processors.TemplateProcessing(single="<bos> $A", special_tokens=[("<bos>", tok.token_to_id("<bos>"))])
    path = data / "gemma_style" / "tokenizer.json"
    path.parent.mkdir(parents=True, exist_ok=True)
    tok.save(str(path))
    # In the family's files the byte tokens are ordinary vocabulary, not added tokens.
    j = json.loads(path.read_text(encoding="utf-8"))
    j["added_tokens"] = [a for a in j["added_tokens"] if a["content"] not in byte_tokens]
    path.write_text(json.dumps(j, indent=1, ensure_ascii=False) + "\n", encoding="utf-8")
    config = {
        "add_bos_token": True,
        "add_eos_token": False,
        "added_tokens_decoder": {str(a["id"]): {k: a[k] for k in ("content", "lstrip", "normalized", "rstrip",
                                                                 "single_word", "special")}
                                 for a in j["added_tokens"]},
        "bos_token": "<bos>",
        "chat_template": (data / "templates" / "gemma3.jinja").read_text(encoding="utf-8"),
        "clean_up_tokenization_spaces": False,
        "eos_token": "<eos>",
        "model_max_length": 1000000000000000019884624838656,
        "pad_token": "<pad>",
        "sp_model_kwargs": None,
        "spaces_between_special_tokens": False,
        "tokenizer_class": "GemmaTokenizer",
        "unk_token": "<unk>",
        "use_default_system_prompt": False,
    }
    (path.parent / "tokenizer_config.json").write_text(json.dumps(config, indent=2, ensure_ascii=False) + "\n",
                                                        encoding="utf-8")


if __name__ == "__main__":
    qwen_style()
    gemma_style()
    sys.exit(0)
