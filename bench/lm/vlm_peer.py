"""Timed reference runs of the Python mlx-vlm / mlx-lm packages for the model benchmarks.

  vlm_peer.py describe MODEL_DIR TOKENS_FILE MAX_TOKENS PASSES IMAGE...
      per pass: preprocess the pictures with mlx-vlm's Gemma 4 image processor, prefill the
      prompt of TOKENS_FILE (JSON list of ids) with them and generate MAX_TOKENS tokens greedily.
  vlm_peer.py prompts MODEL_DIR SPEC_FILE MAX_TOKENS PASSES
      per pass: every prompt of SPEC_FILE (JSON list of {"tokens": [ids], "images": [paths]}) in
      order as in describe, each generating greedily until MAX_TOKENS or an end token.
  vlm_peer.py text MODEL_DIR TOKENS_FILE MAX_TOKENS PASSES
      per pass: prefill the prompt of TOKENS_FILE without pictures and generate MAX_TOKENS tokens
      greedily; prints [[first-token seconds, total seconds], ...].
  vlm_peer.py embed MODEL_DIR ROWS_FILE PASSES
      per pass: final hidden states of mlx-lm's model for the batch of ROWS_FILE (JSON list of
      equal-length rows), last-token pooling and L2 normalisation.
Prints the seconds of each pass as a JSON list (the first, warm-up pass excluded).
"""
import json
import sys
import time
from pathlib import Path

import mlx.core as mx


def describe(folder, tokens_file, max_tokens, passes, images):
    from PIL import Image
    from mlx_vlm.generate.ar import generate_step
    from mlx_vlm.models.gemma4.processing_gemma4 import Gemma4ImageProcessor
    from mlx_vlm.utils import load_model

    model = load_model(Path(folder))
    processor = Gemma4ImageProcessor(max_soft_tokens=280)
    ids = mx.array([json.loads(Path(tokens_file).read_text())])
    times = []
    for _ in range(passes + 1):
        start = time.perf_counter()
        pixels = [mx.array(processor([Image.open(p)])[0]["pixel_values"][0]) for p in images]
        count = 0
        for token, _ in generate_step(ids, model, pixels, None, max_tokens=max_tokens, temperature=0.0):
            count += 1
        mx.eval(token)
        times.append(time.perf_counter() - start)
        if count != max_tokens:
            raise SystemExit(f"generated {count} tokens, not {max_tokens}")
    return times[1:]


def prompts(folder, spec_file, max_tokens, passes):
    from PIL import Image
    from mlx_vlm.generate.ar import generate_step
    from mlx_vlm.models.gemma4.processing_gemma4 import Gemma4ImageProcessor
    from mlx_vlm.utils import load_model

    model = load_model(Path(folder))
    processor = Gemma4ImageProcessor(max_soft_tokens=280)
    generation = Path(folder) / "generation_config.json"
    config = json.loads((generation if generation.exists() else Path(folder) / "config.json").read_text())
    end = config.get("eos_token_id", [])
    end = set(end if isinstance(end, list) else [end])
    spec = json.loads(Path(spec_file).read_text())
    times = []
    for _ in range(passes + 1):
        start = time.perf_counter()
        for item in spec:
            ids = mx.array([item["tokens"]])
            pixels = [mx.array(processor([Image.open(p)])[0]["pixel_values"][0]) for p in item["images"]]
            for token, _ in generate_step(ids, model, pixels or None, None, max_tokens=max_tokens, temperature=0.0):
                if int(token) in end:
                    break
        times.append(time.perf_counter() - start)
    return times[1:]


def text(folder, tokens_file, max_tokens, passes):
    from mlx_vlm.generate.ar import generate_step
    from mlx_vlm.utils import load_model

    model = load_model(Path(folder))
    ids = mx.array([json.loads(Path(tokens_file).read_text())])
    times = []
    for _ in range(passes + 1):
        start = time.perf_counter()
        first = None
        count = 0
        for token, _ in generate_step(ids, model, None, None, max_tokens=max_tokens, temperature=0.0):
            mx.eval(token)
            if first is None:
                first = time.perf_counter() - start
            count += 1
        times.append([first, time.perf_counter() - start])
        if count != max_tokens:
            raise SystemExit(f"generated {count} tokens, not {max_tokens}")
    return times[1:]


def embed(folder, rows_file, passes):
    from mlx_lm.utils import load_model

    model, _ = load_model(Path(folder))
    ids = mx.array(json.loads(Path(rows_file).read_text()))
    times = []
    for _ in range(passes + 1):
        start = time.perf_counter()
        hidden = model.model(ids)
        pooled = hidden[:, -1, :].astype(mx.float32)
        pooled = pooled / mx.maximum(mx.linalg.norm(pooled, axis=-1, keepdims=True), 1e-12)
        mx.eval(pooled)
        times.append(time.perf_counter() - start)
    return times[1:]


def main():
    mode = sys.argv[1]
    if mode == "describe":
        times = describe(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), sys.argv[6:])
    elif mode == "prompts":
        times = prompts(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
    elif mode == "text":
        times = text(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
    else:
        times = embed(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    print(json.dumps(times))


if __name__ == "__main__":
    main()
