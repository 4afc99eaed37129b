"""Timed reference runs of the Python mlx-vlm package's plain and speculative decoding for the
speculative decoding benchmark.

  speculative_peer.py MODEL_DIR DRAFTER_DIR MAX_TOKENS BLOCK PASSES TOKEN...
      per pass: generate_step from the prompt TOKEN... at temperature 0 for MAX_TOKENS tokens,
      once without a drafter and once with the "mtp" drafter in blocks of BLOCK.
Prints {"plain": [seconds...], "speculative": [seconds...], "accepted": n, "proposed": m}: the
pass times (a warm-up pass of each excluded) and the drafts accepted and proposed over the
timed speculative passes.
"""
import json
import sys
import time
from pathlib import Path

import mlx.core as mx
from mlx_vlm.generate.ar import generate_step
from mlx_vlm.speculative.drafters import load_drafter
from mlx_vlm.utils import load_model


def greedy(logprobs):
    return mx.argmax(logprobs, axis=-1)


def timed(prompt, model, max_tokens, **options):
    start = time.perf_counter()
    count = 0
    for token, _ in generate_step(prompt, model, None, None, max_tokens=max_tokens, sampler=greedy, **options):
        count += 1
    mx.eval(token)
    elapsed = time.perf_counter() - start
    if count != max_tokens:
        raise SystemExit(f"generated {count} tokens, not {max_tokens}")
    return elapsed


def main():
    model_dir, drafter_dir = Path(sys.argv[1]), sys.argv[2]
    max_tokens, block, passes = int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
    prompt = mx.array([[int(t) for t in sys.argv[6:]]], dtype=mx.int32)
    model = load_model(model_dir)
    drafter, kind = load_drafter(drafter_dir, kind="mtp")
    if kind != "mtp":
        raise SystemExit(f"drafter kind {kind!r}, expected 'mtp'")
    speculative = dict(draft_model=drafter, draft_kind="mtp", draft_block_size=block)

    plain_times = [timed(prompt, model, max_tokens) for _ in range(passes + 1)][1:]
    timed(prompt, model, max_tokens, **speculative)
    accepted = proposed = 0
    spec_times = []
    for _ in range(passes):
        spec_times.append(timed(prompt, model, max_tokens, **speculative))
        accepted += sum(int(a) for a in drafter.accept_lens)
        proposed += sum(int(d) for d in drafter.draft_lens)
    print(json.dumps({"plain": plain_times, "speculative": spec_times, "accepted": accepted, "proposed": proposed}))


if __name__ == "__main__":
    main()
