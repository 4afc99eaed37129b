"""Allowed-token sets of the xgrammar package along token sequences, for comparison with ours.

Reads one JSON request from the file named by its argument:
  {"vocab": [token string or null, ...], "vocab_type": "byte_level" | "byte_fallback" | "raw_hex",
   "vocab_size": n, "stop": [ids], "schema": "<schema text>", "sequences": [[ids], ...]}
("raw_hex": each token is its bytes in hex; null: a special token that never appears)
and writes {"results": [{"masks": [[allowed ids], ...], "rejected_at": i or null}, ...]}:
the allowed ids before each token of a sequence (and after its last), and the position of the
first token the matcher refused (the masks stop there).

xgrammar's matcher module imports torch only for its bitmask helpers; numpy arrays serve as
bitmasks through DLPack, so torch (gigabytes of CUDA wheels) is left out of the environment and
a placeholder module stands in for its import.
"""
import json
import sys
import types

import tvm_ffi  # noqa: F401  (imported before the placeholder: it probes for torch itself)
import transformers  # noqa: F401  (likewise)
from transformers import PreTrainedTokenizerBase  # noqa: F401

try:
    import torch  # noqa: F401
except ImportError:
    class _Placeholder(types.ModuleType):
        def __getattr__(self, name):
            if name.startswith("__"):
                raise AttributeError(name)
            return type(name, (), {})

    placeholder = _Placeholder("torch")
    placeholder.tensor = lambda *a, **k: None
    placeholder.full = lambda *a, **k: None
    sys.modules["torch"] = placeholder

import numpy as np
import xgrammar as xgr


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        request = json.load(f)
    kind = request["vocab_type"]
    vocab_size = request["vocab_size"]
    if kind == "raw_hex":
        encoded = [bytes.fromhex(t) if t is not None else b"" for t in request["vocab"]]
        vocab_type = xgr.VocabType.RAW
    else:
        encoded = [t if t is not None else "" for t in request["vocab"]]
        vocab_type = xgr.VocabType.BYTE_LEVEL if kind == "byte_level" else xgr.VocabType.BYTE_FALLBACK
    info = xgr.TokenizerInfo(encoded, vocab_type=vocab_type, vocab_size=vocab_size,
                             stop_token_ids=request["stop"])
    compiler = xgr.GrammarCompiler(info, cache_enabled=False)
    compiled = compiler.compile_json_schema(request["schema"], any_whitespace=False,
                                            strict_mode=True, separators=(",", ":"))
    words = (vocab_size + 31) // 32
    results = []
    for sequence in request["sequences"]:
        matcher = xgr.GrammarMatcher(compiled)
        masks = []
        rejected_at = None
        for position in range(len(sequence) + 1):
            if matcher.is_terminated():
                masks.append([])
            else:
                bitmask = np.zeros((1, words), dtype=np.int32)
                matcher.fill_next_token_bitmask(bitmask)
                bits = np.unpackbits(bitmask.view(np.uint8), bitorder="little")[:vocab_size]
                masks.append(np.nonzero(bits)[0].tolist())
            if position == len(sequence):
                break
            if not matcher.accept_token(sequence[position]):
                rejected_at = position
                break
        results.append({"masks": masks, "rejected_at": rejected_at})
    json.dump({"results": results}, sys.stdout)


if __name__ == "__main__":
    main()
