"""The peer of lm_generate_bench: mlx-lm decoding the same checkpoint (benchmark only).

Usage: mlx_lm_peer.py MODEL_DIR PROMPT_TOKENS GENERATED_TOKENS REPETITIONS
Prints JSON with the median prompt-processing and generation rates in tokens per second,
measured exactly as the C++ side does: prompt rate = prompt tokens / time to the first token;
generation rate = (generated - 1) / time from the first token to the last.
"""
import json
import statistics
import sys
import time
from pathlib import Path

import mlx.core as mx
from mlx_lm.generate import generate_step
from mlx_lm.utils import load_model


def one_run(model, prompt, generated):
    start = time.perf_counter()
    first = None
    count = 0
    for _token, _ in generate_step(prompt, model, max_tokens=generated, prefill_step_size=512):
        count += 1
        if first is None:
            first = time.perf_counter()
    end = time.perf_counter()
    return len(prompt) / (first - start), (count - 1) / (end - first)


def main():
    folder = Path(sys.argv[1])
    prompt_tokens, generated, repetitions = map(int, sys.argv[2:5])
    model, config = load_model(folder)
    vocab = config["vocab_size"]
    prompt = mx.array([(i * 7919 + 13) % vocab for i in range(prompt_tokens)])
    one_run(model, prompt, generated)  # warm-up
    runs = [one_run(model, prompt, generated) for _ in range(repetitions)]
    print(json.dumps({
        "prompt_tps": statistics.median(r[0] for r in runs),
        "generation_tps": statistics.median(r[1] for r in runs),
    }))


if __name__ == "__main__":
    main()
