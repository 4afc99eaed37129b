"""Sentence embeddings from the Python mlx-lm package's hidden states (a test oracle only).

Usage: embedding_reference.py MODEL_DIR ROWS NORMALIZE LAYER_NORM
ROWS is token rows separated by ";" (ids separated by ","). Each row runs alone through the
mlx-lm model (final hidden states, after the last norm), is pooled as the folder's
1_Pooling/config.json says (every token of the row counts), then optionally layer-normalised
(no weights, eps 1e-5) and L2-normalised. Prints {"vectors": [[...], ...]}.
"""
import json
import sys
from pathlib import Path

import mlx.core as mx
import numpy as np
from mlx_lm.utils import load_model


def pool(hidden, mode):
    if mode == "pooling_mode_mean_tokens":
        return hidden.mean(axis=0)
    if mode == "pooling_mode_mean_sqrt_len_tokens":
        return hidden.sum(axis=0) / np.sqrt(hidden.shape[0])
    if mode == "pooling_mode_max_tokens":
        return hidden.max(axis=0)
    if mode == "pooling_mode_cls_token":
        return hidden[0]
    if mode == "pooling_mode_lasttoken":
        return hidden[-1]
    raise SystemExit(f"unknown pooling mode {mode}")


def main():
    folder = Path(sys.argv[1])
    rows = [[int(t) for t in r.split(",")] for r in sys.argv[2].split(";")]
    normalize, layer_norm = sys.argv[3] == "1", sys.argv[4] == "1"
    config = json.loads((folder / "1_Pooling" / "config.json").read_text())
    modes = [k for k, v in config.items() if k.startswith("pooling_mode_") and v is True]
    model, _ = load_model(folder)
    vectors = []
    for ids in rows:
        hidden = model.model(mx.array([ids])).astype(mx.float32)
        v = pool(np.array(hidden[0]), modes[0])
        if layer_norm:
            v = (v - v.mean()) / np.sqrt(v.var() + 1e-5)
        if normalize:
            v = v / max(np.linalg.norm(v), 1e-12)
        vectors.append(v.tolist())
    print(json.dumps({"vectors": vectors}))


if __name__ == "__main__":
    main()
