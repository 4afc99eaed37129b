"""The peer of embedding_bench: mlx-lm's Qwen3 final hidden states pooled at the last token and
L2-normalised, for the same token rows on the same checkpoint (benchmark only).

Usage: embedding_peer.py MODEL_DIR ROWS_JSON REPETITIONS
ROWS_JSON holds [[token ids], ...]. Each row runs alone and its vector is read back before the
next, as the C++ side embeds one text at a time. Prints a JSON list of the seconds each pass
over all rows took.
"""
import json
import sys
import time
from pathlib import Path

import mlx.core as mx
from mlx_lm.utils import load_model


def one_pass(model, rows):
    start = time.perf_counter()
    for ids in rows:
        hidden = model.model(mx.array([ids]))[0, -1].astype(mx.float32)
        vector = hidden / mx.maximum(mx.linalg.norm(hidden), 1e-12)
        vector.tolist()
    return time.perf_counter() - start


def main():
    folder, rows, repetitions = Path(sys.argv[1]), json.loads(Path(sys.argv[2]).read_text()), int(sys.argv[3])
    model, _ = load_model(folder)
    one_pass(model, rows[:2])  # warm-up
    print(json.dumps([one_pass(model, rows) for _ in range(repetitions)]))


if __name__ == "__main__":
    main()
