"""The xgrammar package on the same vocabulary, schema and token sequence as the grammar bench.

Argument: a JSON file {"vocab": [hex bytes or null], "vocab_size": n, "stop": [ids],
"schema": text, "sequence": [ids], "repetitions": r}. Prints {"compile_ms": median over r,
"mask_us_median": ..., "mask_us_p99": ...} over every mask of every repetition (a fresh matcher
each time), timed around fill_next_token_bitmask only.

xgrammar's matcher module imports torch only for its bitmask helpers; numpy arrays serve as
bitmasks through DLPack, so a placeholder module stands in for that import.
"""
import json
import sys
import time
import types

import tvm_ffi  # noqa: F401  (before the placeholder: it probes for torch itself)
import transformers  # noqa: F401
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
    vocab_size = request["vocab_size"]
    encoded = [bytes.fromhex(t) if t is not None else b"" for t in request["vocab"]]
    info = xgr.TokenizerInfo(encoded, vocab_type=xgr.VocabType.RAW, vocab_size=vocab_size,
                             stop_token_ids=request["stop"])
    compile_ms = []
    compiled = None
    for _ in range(request["repetitions"]):
        compiler = xgr.GrammarCompiler(info, cache_enabled=False)
        start = time.perf_counter()
        compiled = compiler.compile_json_schema(request["schema"], any_whitespace=False,
                                                strict_mode=True, separators=(",", ":"))
        compile_ms.append((time.perf_counter() - start) * 1e3)
    words = (vocab_size + 31) // 32
    bitmask = np.zeros((1, words), dtype=np.int32)
    times = []
    for _ in range(request["repetitions"]):
        matcher = xgr.GrammarMatcher(compiled)
        for token in request["sequence"]:
            start = time.perf_counter()
            matcher.fill_next_token_bitmask(bitmask)
            times.append((time.perf_counter() - start) * 1e6)
            if not matcher.accept_token(token):
                raise SystemExit("xgrammar refused token %d of the sequence" % token)
    times.sort()
    compile_ms.sort()
    json.dump({"compile_ms": compile_ms[len(compile_ms) // 2],
               "mask_us_median": times[len(times) // 2],
               "mask_us_p99": times[min(len(times) - 1, int(len(times) * 0.99))]}, sys.stdout)


if __name__ == "__main__":
    main()
