"""Greedy tokens of the Python mlx-vlm package's speculative path with an "mtp" drafter, and of
its plain path, on one prompt (a test oracle).

Usage: speculative_reference.py [--query-at-cache-offset] DRAFTER_DIR TARGET_DIR MAX_TOKENS BLOCK TOKEN...
Prints {"speculative": [...], "accept_lens": [...], "plain": [...], "draft_hidden": [[...], ...],
"captured_hidden": [[...], ...]}: the tokens of generate_step with the drafter (draft kind "mtp",
block BLOCK), the drafts it accepted per round, the tokens of generate_step without a drafter
(both at temperature 0), and per round the hidden state the drafter was given (after the
target's final normalisation) beside the one the target captured for it (before it).

--query-at-cache-offset places the drafter's queries at the target cache's offset (the position
of the token drafted from) instead of one position earlier.
"""
import json
import sys
from pathlib import Path

import mlx.core as mx
import mlx_vlm.speculative.mtp as mtp
from mlx_vlm.generate.ar import generate_step
from mlx_vlm.speculative.drafters import load_drafter
from mlx_vlm.utils import load_model


def flat(hidden):
    return [float(v) for v in hidden.astype(mx.float32).reshape(-1).tolist()]


def main():
    args = sys.argv[1:]
    if args and args[0] == "--query-at-cache-offset":
        args = args[1:]
        mtp._mtp_draft_position = lambda kv_valid_len: kv_valid_len
    drafter_dir, target_dir = args[0], Path(args[1])
    max_tokens, block = int(args[2]), int(args[3])
    prompt = mx.array([[int(t) for t in args[4:]]], dtype=mx.int32)
    model = load_model(target_dir)

    def greedy(logprobs):
        return mx.argmax(logprobs, axis=-1)

    plain = [int(t) for t, _ in generate_step(prompt, model, None, None, max_tokens=max_tokens, sampler=greedy)]
    drafter, kind = load_drafter(drafter_dir, kind="mtp")
    if kind != "mtp":
        raise SystemExit(f"drafter kind {kind!r}, expected 'mtp'")

    captured, drafted = [], []
    prepare_hidden = mtp._mtp_draft_hidden

    def record_prepare(lm, hidden):
        captured.append(flat(hidden))
        return prepare_hidden(lm, hidden)

    mtp._mtp_draft_hidden = record_prepare
    draft_block = drafter.draft_block

    def record_block(last_bonus, hidden, *rest, **options):
        drafted.append(flat(hidden))
        return draft_block(last_bonus, hidden, *rest, **options)

    object.__setattr__(drafter, "draft_block", record_block)
    speculative = [
        int(t)
        for t, _ in generate_step(
            prompt, model, None, None, max_tokens=max_tokens, sampler=greedy, draft_model=drafter,
            draft_kind="mtp", draft_block_size=block,
        )
    ]
    print(json.dumps({
        "speculative": speculative,
        "accept_lens": [int(a) for a in drafter.accept_lens],
        "plain": plain,
        "draft_hidden": drafted,
        "captured_hidden": captured[: len(drafted)],
    }))


if __name__ == "__main__":
    main()
