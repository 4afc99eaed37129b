"""Reference outputs of the Python mlx-lm package for a model folder (a test oracle only).

Usage: mlx_lm_reference.py MODEL_DIR TOKENS GREEDY_COUNT [--float32]
Prints one JSON object: the logits of every position for TOKENS (comma-separated ids) from one
forward pass, and GREEDY_COUNT tokens of greedy generation after TOKENS. With --float32 the
model's half-precision parameters are widened to float32 first (packed weights stay packed).
"""
import json
import sys
from pathlib import Path

import mlx.core as mx
from mlx_lm.generate import generate_step
from mlx.utils import tree_map
from mlx_lm.utils import load_model


def main():
    folder, tokens, count = Path(sys.argv[1]), sys.argv[2], int(sys.argv[3])
    ids = [int(t) for t in tokens.split(",")]
    model, _ = load_model(folder)
    if "--float32" in sys.argv[4:]:
        model.update(tree_map(
            lambda p: p.astype(mx.float32) if p.dtype in (mx.bfloat16, mx.float16) else p,
            model.parameters()))
    logits = model(mx.array([ids]))
    logits = logits.astype(mx.float32)
    greedy = []
    for token, _ in generate_step(mx.array(ids), model, max_tokens=count):
        greedy.append(int(token))
    print(json.dumps({"logits": logits[0].tolist(), "greedy": greedy}))


if __name__ == "__main__":
    main()
